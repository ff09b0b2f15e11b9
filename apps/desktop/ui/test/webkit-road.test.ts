// The recorder's main road in the real window, against the fake services: signing in through the
// gate, a four-second screen recording, its build and analysis, the report, the library's player,
// waveform and transcript, an export into the download folder, a copy onto the X clipboard, and
// delivery to Telegram and the tracker; then the stored row and the built file read from outside.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { screenshotPath, sharedChromium } from "./support/chromium";
import { clickInPage, sqliteRows, startPageServices, startRealWindow, waitInPage, type PageServices, type RealWindow } from "./support/real-window";
import {
  inDetail, PROJECT, recordTitled, REPORT, sameBoxesAsChromium, settled, setUpFakes, statusTexts, waitToast, watchStatus, watchToasts,
} from "./support/road";
import { pngPixel, testhostPath } from "./support/webkit";

// The stage texts the status line may show on the way (the frame's stage labels).
const LLM = { method: "POST", path: "/v1/llm" } as const;
const LLM_ANSWER = { ...REPORT, call_type: "standup", language: "ru" };
const STAGE = /^(Распознаю речь|Определяю тип звонка|Анализирую|Пишу отчёт|Готово|Обрабатываю)… (\d+)%$/;

const SRT =
  "1\n00:00:00,300 --> 00:00:01,400\nЯ: Доброе утро, начинаем планёрку\n\n" +
  "2\n00:00:01,500 --> 00:00:02,500\nСобеседник: Экспорт в srt готов\n\n" +
  "3\n00:00:02,600 --> 00:00:03,600\nЯ: Тогда сегодня выкатываем сборку\n";

describe("the main road in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const chromium = sharedChromium();
  let services: PageServices;
  let win: RealWindow;
  let id = 0;
  const folder = mkdtempSync(path.join(tmpdir(), "brindle-road-"));
  before(async () => {
    services = await startPageServices();
    const display = await services.display(1920, 1080);
    const mic = await services.mic(folder, 440);
    await setUpFakes(services);
    win = await startRealWindow(services, {
      env: { DISPLAY: display }, httpsHandler: true, serverUrl: services.urls.account, mic, downloads: true,
    });
    await win.loadHarness();
    await watchToasts(win);
  });
  const rowDuration = () => sqliteRows<{ duration_ms: number }>(win.db, `SELECT duration_ms FROM recordings WHERE id = ${id}`)[0].duration_ms;
  after(async () => {
    await win?.close();
    await services?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("signed in through the gate, four seconds titled \"Планёрка\" run through build and analysis to \"Отчёт готов\"", async () => {
    await clickInPage(win, ".login-gate-button");
    await waitInPage(win.host, `document.querySelector(".app-frame") && !document.querySelector(".login-gate")`, 30_000, "the frame");
    await waitToast(win, "Готово, @tester");
    // The tracker is the user's setting (not under test here).
    await win.host.eval(`await window.__TEST__.bridge.setNorvaneBridgeSettings({ url: ${JSON.stringify(services.urls.tracker)}, token: "nt" }); return true;`);

    // The language model is held, so the classification's stage stays on the line until it is
    // looked at (the fake answers at once otherwise, faster than a frame). Held, one reply answers
    // both the classification (which reads call_type) and the report.
    await services.hold({ ...LLM, body: LLM_ANSWER });
    await watchStatus(win);
    id = await recordTitled(win, "Планёрка", 4);
    await waitInPage(win.host, `document.querySelector(".status-line .status-text")?.textContent === "Определяю тип звонка… 60%"`, 60_000,
      "the classification's stage");
    assert.equal(await services.held(LLM), 1);
    await services.release(LLM);
    await waitInPage(win.host, `document.querySelector(".status-line .status-text")?.textContent === "Отчёт готов"`, 90_000, "Отчёт готов");
    const seen = await statusTexts(win);
    console.log(`status line: ${seen.join(" → ")}; the row's duration ${rowDuration()} ms`);
    const stages = seen.filter((t) => STAGE.test(t));
    assert.ok(stages.length >= 1, `a stage text on the way: ${seen.join(" → ")}`);
    const percents = stages.map((t) => Number(STAGE.exec(t)![2]));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), "the stages in order");
    assert.equal(seen.at(-1), "Отчёт готов");
  });

  test("\"Открыть отчёт\" shows the fake report's cards in the library, which lists the recording", async () => {
    await clickInPage(win, ".status-line .status-action");
    await waitInPage(win.host, `document.querySelector(".detail-content[data-tab=report] .report-card")`, 20_000, "the report tab");
    const shown = await win.host.eval<{ cards: [string, string][]; rows: string[]; title: string; facts: string }>(`
      return {
        cards: [...document.querySelectorAll(".detail-content .report-card")].map((c) =>
          [c.querySelector(".report-card-heading").textContent, [...c.querySelectorAll("p, li")].map((e) => e.textContent).join(" | ")]),
        rows: [...document.querySelectorAll(".library-row-title")].map((e) => e.textContent),
        title: document.querySelector(".detail-title").textContent,
        facts: document.querySelector(".detail-facts").textContent,
      };`);
    assert.deepEqual(shown.cards, [
      ["Сводка", REPORT.summary],
      ["Обещания и задачи", "→ Прислать ссылку на сборку · до сегодня"],
      ["Решения", REPORT.decisions.join(" | ")],
      ["Задачи", REPORT.tasks.join(" | ")],
      ["Открытые вопросы", REPORT.open_questions.join(" | ")],
    ]);
    assert.deepEqual(shown.rows, ["Планёрка"]);
    assert.equal(shown.title, "Планёрка");
    assert.match(shown.facts, /Планёрка/);
    await settled(win);
    await win.host.snapshot(screenshotPath("webkit-detail-report.png"));
    // The header, the player, the tabs and the cards stand where Chromium puts them for the same
    // answers. WebKitGTK's scroll bar takes 8 px of the detail's width (Chromium's overlays), so
    // the facts line wraps there onto a second line: the header is 9 px taller and what lies below
    // it 9 px lower (measured).
    await sameBoxesAsChromium(chromium, win, "Отчёт", {
      ".recording-player-header": [2, 10], ".detail-player": [10, 8], ".detail-tabs": [10, 8], ".detail-content": [10, 8],
      ".report-card:nth-child(1)": [10, 16], ".report-card:nth-child(5)": [12, 16],
    }, `document.querySelectorAll(".report-card").length === 5`);
  });

  test("the deliverable plays through the media server: metadata, a seek to 2 s, time advancing; a seek near the end stops there", async () => {
    const r = await inDetail<{ source: string; duration: number; seeked: number; advanced: number; near: number; nearEnd: number; transport: string }>(win, `
      await until("the deliverable's metadata", () => media()?.tagName === "VIDEO" && media().readyState >= 1 && media().duration > 0);
      const source = document.querySelector(".detail-source[aria-pressed=true]")?.textContent ?? "";
      const duration = media().duration;
      seekTo(2000);
      await until("seeked to 2 s", () => Math.abs(media().currentTime - 2) < 0.05 && !media().seeking);
      const seeked = media().currentTime;
      document.querySelector(".detail-play").click();
      await until("time advancing", () => !media().paused && media().currentTime > 2.4, 30000);
      const advanced = media().currentTime;
      document.querySelector(".detail-play").click();
      await until("paused", () => media().paused);
      // Near the end: the place holds.
      const near = Math.floor(duration * 1000) - 400;
      seekTo(near);
      await until("seeked near the end", () => Math.abs(media().currentTime * 1000 - near) < 60 && !media().seeking);
      await new Promise((r) => setTimeout(r, 300));
      return { source, duration, seeked, advanced, near, nearEnd: media().currentTime, transport: document.querySelector(".detail-time").textContent };`);
    console.log(`deliverable ${r.duration} s: seeked ${r.seeked}, advanced to ${r.advanced}, near the end ${r.nearEnd} (${r.transport})`);
    assert.equal(r.source, "Видео+звук");
    // As long as the recording ran: four seconds, and more when a loaded machine is slow to stop it.
    const recorded = rowDuration() / 1000;
    assert.ok(recorded >= 3.5 && Math.abs(r.duration - recorded) < 1, `duration ${r.duration} s, recorded ${recorded} s`);
    assert.ok(r.advanced > 2.4);
    assert.ok(Math.abs(r.nearEnd * 1000 - r.near) < 60, `${r.near} ms asked, at ${r.nearEnd} s`);
  });

  test("\"Видео+звук\" → \"Я\" at 2 s goes on at 2 s", async () => {
    const mic = await inDetail<{ t: number; d: number }>(win, `
      seekTo(2000);
      await until("back at 2 s", () => Math.abs(media().currentTime - 2) < 0.05);
      byText(".detail-source", "Я").click();
      await until("the microphone file", () => media()?.tagName === "AUDIO" && media().readyState >= 1);
      await new Promise((r) => setTimeout(r, 500));
      return { t: media().currentTime, d: media().duration };`);
    console.log(`"Я" after "Видео+звук" at 2 s: at ${mic.t} s, duration ${mic.d} s`);
    assert.ok(Math.abs(mic.t - 2) < 0.1, `"Я" went on at ${mic.t} s (it reports a duration of ${mic.d} s)`);
  });

  test("the waveform shows bars and the transcript the fixed lines; \"Скачать .srt\" writes the exact file", async () => {
    const bars = await inDetail<{ tall: number; highest: number; columns: number; loading?: boolean }>(win, `
      byText(".detail-source", "Видео+звук").click();
      // Columns painted higher than the 2 px a value of 0 draws (the speaker bands along the bottom
      // left out); the bars' own geometry is the waveform's own real-window check.
      const tallBars = () => {
        const c = document.querySelector(".detail-player .waveform-canvas");
        if (!c || !c.width || document.querySelector(".detail-player .waveform-loading")) return null;
        const bottom = c.height - Math.ceil(6 * devicePixelRatio);
        const data = c.getContext("2d").getImageData(0, 0, c.width, bottom).data;
        let tall = 0, highest = 0;
        for (let x = 0; x < c.width; x++) {
          let painted = 0;
          for (let y = 0; y < bottom; y++) if (data[(y * c.width + x) * 4 + 3] > 0) painted++;
          if (painted > 4 * devicePixelRatio) tall++;
          highest = Math.max(highest, painted);
        }
        return { tall, highest, columns: c.width };
      };
      const end = Date.now() + 20000;
      let last = tallBars();
      while (!(last && last.tall >= 0.8 * last.columns) && Date.now() < end) {
        await new Promise((r) => setTimeout(r, 100));
        last = tallBars();
      }
      return last ?? { tall: -1, highest: 0, columns: 0, loading: !!document.querySelector(".detail-player .waveform-loading") };`);
    console.log(`waveform: ${JSON.stringify(bars)}`);
    // The picture at the player's place, decoded (metadata alone leaves the element black).
    await waitInPage(win.host, `(() => { const v = document.querySelector(".detail-video"); return !!v && v.readyState >= 2 && !v.seeking; })()`, 20000, "the video's frame");
    await settled(win);
    await win.host.snapshot(screenshotPath("webkit-detail-video.png"));
    // The player with the built file: picture, waveform and transport where Chromium has them.
    await sameBoxesAsChromium(chromium, win, "Отчёт", {
      ".detail-sources": [10, 8], ".detail-video": [10, 8], ".waveform-bar": [10, 8], ".detail-transport": [10, 8],
    }, `document.querySelector(".detail-video")?.readyState >= 1`);
    // The tone in the microphone raises the bars across the whole width.
    assert.ok(bars.tall >= 0.8 * bars.columns, `columns above a silent value's 2 px: ${JSON.stringify(bars)}`);

    // The lines as the commit that adds them leaves them, before any frame: drawn in full (not
    // skipped as content-visibility "auto" content) at their own height. Skipped lines measure
    // the 72 px placeholder, and a paint or snapshot before the next frame shows the tab empty.
    await win.host.eval(`const content = document.querySelector(".detail-content");
      const seen = new MutationObserver(() => {
        const items = content.querySelectorAll(".transcript-item");
        if (items.length < 3) return;
        seen.disconnect();
        window.__linesAdded = [...items].map((i) => [i.querySelector(".transcript-bubble").checkVisibility({ contentVisibilityAuto: true }), i.getBoundingClientRect().height]);
      });
      seen.observe(content, { childList: true, subtree: true });
      return true;`);
    await clickInPage(win, ".detail-tab:nth-child(1)");
    await waitInPage(win.host, `document.querySelectorAll(".detail-content .transcript-line").length === 3`, 20_000, "three lines");
    const lines = await win.host.eval<string[]>(`return [...document.querySelectorAll(".detail-content .transcript-line")].map((l) =>
      l.querySelector(".transcript-time").textContent + " " + l.querySelector(".transcript-speaker").textContent + ": " + l.querySelector(".transcript-text").textContent);`);
    assert.deepEqual(lines, ["0:00 Я: Доброе утро, начинаем планёрку", "0:02 Собеседник: Экспорт в srt готов", "0:03 Я: Тогда сегодня выкатываем сборку"]);
    await settled(win);
    const drawn = await win.host.eval<{ added: [boolean, number][]; heights: number[]; edges: [number, number][] }>(`
      const items = [...document.querySelectorAll(".detail-content .transcript-item")];
      return { added: window.__linesAdded, heights: items.map((i) => i.getBoundingClientRect().height),
        edges: items.slice(0, 2).map((i) => { const r = i.querySelector(".transcript-bubble").getBoundingClientRect();
          return [Math.round(r.left * devicePixelRatio), Math.round((r.top + r.height / 2) * devicePixelRatio)]; }) };`);
    const snapshot = screenshotPath("webkit-detail-transcript.png");
    await win.host.snapshot(snapshot);
    assert.deepEqual(drawn.added.map(([shown]) => shown), [true, true, true], `lines skipped as they were added: ${JSON.stringify(drawn)}`);
    assert.deepEqual(drawn.added.map(([, h]) => Math.round(h)), drawn.heights.map(Math.round), `heights as added and settled: ${JSON.stringify(drawn)}`);
    // The snapshot shows the first two lines: each bubble's coloured left edge against the
    // background beside it.
    for (const [x, y] of drawn.edges) {
      const edge = pngPixel(snapshot, x + 1, y);
      const beside = pngPixel(snapshot, x - 3, y);
      const contrast = edge.reduce((sum, c, i) => sum + Math.abs(c - beside[i]), 0);
      assert.ok(contrast > 90, `the line's edge at (${x + 1}, ${y}) ${edge} against ${beside} beside it: the line is not painted`);
    }
    await sameBoxesAsChromium(chromium, win, "Расшифровка", {
      ".recording-player-header": [2, 10], ".detail-tabs": [10, 8], ".detail-filter": [10, 16], ".transcript-item:nth-child(1)": [10, 16],
    }, `document.querySelectorAll(".transcript-line").length === 3`);

    await clickInPage(win, ".detail-export > button");
    await clickInPage(win, ".detail-export-menu button:nth-child(3)");
    await waitToast(win, "Экспорт .srt");
    const file = path.join(win.downloadDir, "Планёрка.srt");
    await waitFile(file);
    assert.equal(readFileSync(file, "utf8"), SRT);
  });

  test("\"Копировать реплику\" clicked for real puts the line on the X clipboard", async () => {
    const line = `.detail-content .transcript-item:nth-child(2)`;
    // The copy buttons show while the pointer is on the line.
    const at = await win.host.eval<[number, number]>(`const r = document.querySelector("${line} .transcript-bubble").getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];`);
    const origin = win.x.geometry(await win.x.mainWindow());
    win.x.run(["mousemove", "--sync", String(Math.round(origin.x + at[0])), String(Math.round(origin.y + at[1]))]);
    await clickInPage(win, `${line} [aria-label="Копировать реплику"]`);
    await waitToast(win, "Скопировано");
    assert.equal(win.x.clipboard(), "[0:02] Собеседник: Экспорт в srt готов");
  });

  test("\"В TG\" sends \"me\" through the relay; \"В Norvane\" pushes to the tracker", async () => {
    const shares = (await services.requests("/v1/me/call-share")).length;
    const files = (await services.requests("/v1/me/call-share-file")).length;
    await clickInPage(win, ".detail-actions button[title='Отправить отчёт в Telegram']");
    await waitInPage(win.host, `document.querySelector("[aria-label='Отправить в Telegram'] input[type=checkbox]:checked")`, 20_000, "Себе ticked");
    await clickInPage(win, "[aria-label='Отправить в Telegram'] .lib-button.is-primary");
    // The report and then the recording's file: two messages.
    await waitToast(win, "В Telegram: 2 сообщ.");
    const sent = (await services.requests("/v1/me/call-share")).slice(shares);
    assert.equal((await services.requests("/v1/me/call-share-file")).length - files, 1);
    assert.equal(sent.length, 1);
    const body = JSON.parse(sent[0].body) as { text: string; to_self: boolean; to_usernames: string[]; to_chat_ids: number[] };
    assert.equal(body.to_self, true);
    assert.deepEqual([body.to_usernames, body.to_chat_ids], [[], []]);
    assert.match(body.text, /Планёрка/);
    assert.equal(sent[0].headers["Authorization"], `Bearer ${services.urls.jwt}`);

    await clickInPage(win, ".detail-actions button[title^='Отправить задачи в Norvane']");
    await waitInPage(win.host, `document.querySelector(".delivery-project")?.value === ${JSON.stringify(PROJECT.id)}`, 20_000, "the project chosen");
    await clickInPage(win, "[aria-label='Отправить в Norvane'] .lib-button.is-primary");
    await waitToast(win, `В Norvane: 2 задач → ${PROJECT.name}`);
    const pushed = await services.requests("/api/integrations/parlevo/push", "tracker");
    assert.equal(pushed.length, 1);
    assert.equal(pushed[0].headers["Authorization"] ?? pushed[0].headers["authorization"], "Bearer nt");
    const tasks = (JSON.parse(pushed[0].body) as { tasks: { title: string }[] }).tasks.map((t) => t.title);
    assert.ok(tasks.includes("Прислать ссылку на сборку"), JSON.stringify(tasks));
  });

  test("outside the page: the row is ready with its report and segments, the deliverable passes ffprobe", () => {
    const [row] = sqliteRows<{ status: string; capture_kind: string; deliverable_path: string }>(win.db,
      `SELECT status, capture_kind, deliverable_path FROM recordings WHERE id = ${id}`);
    assert.equal(row.status, "ready");
    assert.equal(row.capture_kind, "screen");
    const [report] = sqliteRows<{ template_key: string; report_json: string }>(win.db, `SELECT template_key, report_json FROM reports WHERE recording_id = ${id}`);
    assert.equal(report.template_key, "standup");
    assert.deepEqual(JSON.parse(report.report_json), LLM_ANSWER);
    const segments = sqliteRows<{ track: string; speaker: string; t_start_ms: number; text: string }>(win.db,
      `SELECT track, speaker, t_start_ms, text FROM transcripts WHERE recording_id = ${id} ORDER BY t_start_ms`);
    assert.deepEqual(segments.map((s) => [s.track, s.speaker, s.t_start_ms]), [["mic", "me", 300], ["sys", "them-0", 1500], ["mic", "me", 2600]]);

    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_format", "-show_streams", "-of", "json", row.deliverable_path], { encoding: "utf8" })) as {
      format: { duration: string }; streams: { codec_type: string; codec_name: string }[];
    };
    const kinds = probe.streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort();
    assert.deepEqual(kinds, ["audio:aac", "video:h264"]);
    const duration = Number(probe.format.duration);
    assert.ok(Math.abs(duration - rowDuration() / 1000) < 1, `duration ${duration} s, recorded ${rowDuration()} ms`);
  });
});

async function waitFile(file: string, timeoutMs = 20_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (readFileSync(file).length > 0) return;
    } catch {
      // not there yet
    }
    if (Date.now() > deadline) throw new Error(`no ${file} within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
