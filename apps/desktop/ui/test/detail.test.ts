// The recording detail in Chromium with the stand-in under page.clock: media sources, waveform
// requests, the transport, the progress marks, the actions, the tab contents and the hot keys.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { CLICK_HOLD_MS } from "../src/views/library/LibraryView";
import { CLOCK_START, sharedChromium } from "./support/chromium";
import { analysis, commitment, openLibrary, pressKey, recording, segment, selectRow, until, type Library } from "./support/library";

const chromium = sharedChromium();
const FIRST_ID = (CLOCK_START + 1000) * 1024 + 1;

const videoRow = (id: number, over = {}) =>
  recording(id, { video_path: `/data/recordings/${id}/video.mp4`, deliverable_path: `/data/recordings/${id}/deliverable.mp4`, capture_kind: "screen", ...over });

async function transportText(lib: Library): Promise<string> {
  return lib.page.locator(".detail-time").innerText();
}

async function mediaReady(lib: Library, selector: string): Promise<void> {
  await until(() => lib.page.evaluate((s) => (document.querySelector(s) as HTMLMediaElement | null)?.readyState ?? -1, selector), (r) => r >= 1, `${selector} metadata`, 15000);
}

describe("media sources", () => {
  it("builds the source list per recording and asks for the chosen track's waveform", async () => {
    const cases: [string, Parameters<typeof recording>[1], string[], string, "audio" | "video", string][] = [
      ["без видео", {}, ["Я", "Они"], "Я", "audio", "mic"],
      ["видео и файл", { video_path: "/r/5/video.mp4", deliverable_path: "/r/5/final.MP4" }, ["Видео+звук", "Экран", "Я", "Они"], "Видео+звук", "video", "mix"],
      ["звуковой файл", { deliverable_path: "/r/4/final.m4a" }, ["Сведённый звук", "Я", "Они"], "Сведённый звук", "audio", "mix"],
      ["только экран", { video_path: "/r/3/video.mp4", mic_path: "", sys_path: "" }, [], "", "video", "mix"],
    ];
    const rows = cases.map(([title, over], i) => recording(10 - i, { window_title: title, ...over }));
    const lib = await openLibrary(chromium, { rows });
    try {
      for (const [i, [title, , labels, chosen, kind, track]] of cases.entries()) {
        if (i > 0) await selectRow(lib.page, title);
        await until(() => lib.page.locator(".detail-title").innerText(), (t) => t === title, title);
        assert.deepEqual(await lib.page.locator(".detail-source").allInnerTexts(), labels, title);
        if (chosen) assert.equal(await lib.page.locator(".detail-source.is-chosen").innerText(), chosen, title);
        assert.equal(await lib.page.locator(`.detail-player ${kind}`).count(), 1, title);
        await lib.run(200);
        const calls = (await lib.calls("get_recording_waveform")) as { id: number; track: string }[];
        assert.deepEqual(calls.at(-1), { id: rows[i].id, track, bars: 160, requestId: FIRST_ID + i }, title);
      }
      // "Они" asks for the other track.
      await selectRow(lib.page, "без видео");
      await lib.page.locator(".detail-source", { hasText: "Они" }).click();
      await lib.run(200);
      const calls = (await lib.calls("get_recording_waveform")) as { track: string }[];
      assert.equal(calls.at(-1)!.track, "sys");
    } finally {
      await lib.close();
    }
  });

  it("a switch of source goes on at the same place, and a seek stops at 0 and at the end", async () => {
    const lib = await openLibrary(chromium, { rows: [videoRow(7)], media: true });
    try {
      await mediaReady(lib, "video");
      for (let i = 0; i < 3; i++) await lib.page.keyboard.press("Shift+ArrowRight");
      await until(() => transportText(lib), (t) => t.startsWith("1:30 /"), "at 1:30");
      await lib.page.locator(".detail-source", { hasText: "Я" }).click();
      await mediaReady(lib, "audio");
      await until(() => lib.page.evaluate(() => document.querySelector("audio")!.currentTime), (t) => Math.abs(t - 90) < 0.01, "audio at 90 s");
      assert.match(await transportText(lib), /^1:30 \/ 2:00$/);

      // Forward past the end and back past the start, with the buttons and the arrows.
      await lib.page.getByRole("button", { name: "+10" }).click();
      for (let i = 0; i < 2; i++) await lib.page.keyboard.press("Shift+ArrowRight");
      await until(() => transportText(lib), (t) => t === "2:00 / 2:00", "at the end");
      assert.equal(await lib.page.evaluate(() => document.querySelector("audio")!.currentTime === document.querySelector("audio")!.duration), true);
      await lib.page.keyboard.press("ArrowRight");
      assert.match(await transportText(lib), /^2:00 \//);
      for (let i = 0; i < 5; i++) await lib.page.keyboard.press("Shift+ArrowLeft");
      await until(() => transportText(lib), (t) => t.startsWith("0:00 /"), "at the start");
      await lib.page.getByRole("button", { name: "−10" }).click();
      await lib.page.keyboard.press("ArrowLeft");
      assert.match(await transportText(lib), /^0:00 \//);
      assert.equal(await lib.page.evaluate(() => document.querySelector("audio")!.currentTime), 0);
    } finally {
      await lib.close();
    }
  });

  it("cycles the rate 1, 1.25, 1.5, 2, 0.75 and applies it to the element", async () => {
    const lib = await openLibrary(chromium, { rows: [recording(1)], media: true });
    try {
      await mediaReady(lib, "audio");
      const rate = lib.page.locator(".detail-rate");
      assert.equal(await rate.innerText(), "1×");
      for (const [text, value] of [["1.25×", 1.25], ["1.5×", 1.5], ["2×", 2], ["0.75×", 0.75], ["1×", 1]] as const) {
        await rate.click();
        assert.equal(await rate.innerText(), text);
        assert.equal(await lib.page.evaluate(() => document.querySelector("audio")!.playbackRate), value);
      }
    } finally {
      await lib.close();
    }
  });

  it("shows a refused play's text, the two open failures, and no player without files", async () => {
    const refused = await openLibrary(chromium, {
      rows: [recording(1)],
      initScript: `HTMLMediaElement.prototype.play = function () { return Promise.reject(new DOMException("autoplay is not allowed here", "NotAllowedError")); };`,
      media: true,
    });
    try {
      await mediaReady(refused, "audio");
      await refused.page.getByRole("button", { name: "Играть" }).click();
      await until(() => refused.page.locator(".detail-media-error").innerText().catch(() => ""), (t) => t === "autoplay is not allowed here", "refusal text");
      assert.equal(await refused.page.getByRole("button", { name: "Играть" }).count(), 1);
    } finally {
      await refused.close();
    }

    // The stand-in's file addresses lead nowhere, so both elements fail to open.
    const lib = await openLibrary(chromium, {
      rows: [videoRow(3, { window_title: "с видео" }), recording(2, { window_title: "звук" }), recording(1, { window_title: "без файлов", mic_path: "", sys_path: "" })],
    });
    try {
      const error = () => lib.page.locator(".detail-media-error").innerText().catch(() => "");
      await until(error, (t) => t === "Не удалось открыть видео. Соберите deliverable или откройте файлы в файловом менеджере.", "video error");
      await selectRow(lib.page, "звук");
      await until(error, (t) => t === "Не удалось открыть аудио. Откройте файлы в файловом менеджере.", "audio error");
      await selectRow(lib.page, "без файлов");
      await until(() => lib.page.locator(".detail-no-media").innerText().catch(() => ""), (t) => t === "Медиафайл недоступен", "no media");
      assert.equal(await lib.page.getByRole("button", { name: "Играть" }).isDisabled(), true);
      assert.equal(await lib.page.locator(".detail-media-error").count(), 0);
      // The controls still work without an element: the position moves.
      await lib.page.getByRole("button", { name: "+10" }).click();
      assert.match(await transportText(lib), /^0:10 \/ 2:00$/);
    } finally {
      await lib.close();
    }
  });

  it("opens a file that fails after it opened once more, at its place and playing on if it was; a second failure shows the text", async () => {
    for (const playing of [true, false]) {
      const what = playing ? "playing" : "paused";
      const lib = await openLibrary(chromium, { rows: [videoRow(7)], media: true });
      try {
        await mediaReady(lib, "video");
        for (let i = 0; i < 3; i++) await lib.page.keyboard.press("Shift+ArrowRight");
        await until(() => transportText(lib), (t) => t.startsWith("1:30 /"), `${what}: at 1:30`);
        if (playing) {
          await lib.page.getByRole("button", { name: "Играть" }).click();
          await until(() => lib.page.evaluate(() => document.querySelector("video")!.currentTime), (t) => t > 90.2, `${what}: playing`);
        }
        // The element fails as one does whose file changed under it: its time reads 0 by then.
        await lib.page.evaluate(() => {
          const v = document.querySelector("video")!;
          (window as unknown as { failed: HTMLMediaElement }).failed = v;
          v.pause();
          v.currentTime = 0;
          v.dispatchEvent(new Event("error"));
        });
        const fresh = () => lib.page.evaluate(() => document.querySelector("video") !== (window as unknown as { failed: HTMLMediaElement }).failed);
        await until(fresh, (f) => f, `${what}: opened again`);
        await mediaReady(lib, "video");
        await until(() => lib.page.evaluate(() => document.querySelector("video")!.currentTime), (t) => t >= 90, `${what}: at its place again`);
        assert.equal(await lib.page.evaluate(() => document.querySelector("video")!.paused), !playing, what);
        if (playing) await until(() => lib.page.evaluate(() => document.querySelector("video")!.currentTime), (t) => t > 90.6, `${what}: playing on`);
        assert.equal(await lib.page.locator(".detail-media-error").count(), 0, what);
        assert.equal(await lib.page.getByRole("button", { name: playing ? "Пауза" : "Играть" }).count(), 1, what);

        // Failing again, it stays failed, with the text.
        await lib.page.evaluate(() => {
          const v = document.querySelector("video")!;
          (window as unknown as { failed: HTMLMediaElement }).failed = v;
          v.dispatchEvent(new Event("error"));
        });
        const error = () => lib.page.locator(".detail-media-error").innerText().catch(() => "");
        await until(error, (t) => t === "Не удалось открыть видео. Соберите deliverable или откройте файлы в файловом менеджере.", `${what}: the text`);
        assert.equal(await fresh(), false, `${what}: not opened a third time`);
      } finally {
        await lib.close();
      }
    }
  });

  it("draws against the row's duration while a fragmented file under-reports, and shows the element's", async () => {
    const lib = await openLibrary(chromium, { rows: [recording(5, { duration_ms: 10000, video_path: "/r/5/video.mp4", mic_path: "", sys_path: "" })] });
    try {
      const bar = lib.page.getByRole("slider", { name: "Волна / позиция" });
      const report = (seconds: number, event: string) =>
        lib.page.evaluate(
          ([s, e]) => {
            const v = document.querySelector("video")!;
            Object.defineProperty(v, "duration", { configurable: true, get: () => s });
            v.dispatchEvent(new Event(e as string));
          },
          [seconds, event] as const,
        );
      assert.equal(await bar.getAttribute("aria-valuemax"), "10000");
      await report(9.066, "loadedmetadata");
      await until(() => transportText(lib), (t) => t === "0:00 / 0:09", "media duration shown");
      assert.equal(await bar.getAttribute("aria-valuemax"), "10000");
      await report(10, "durationchange");
      await until(() => transportText(lib), (t) => t === "0:00 / 0:10", "grown duration shown");
      assert.equal(await bar.getAttribute("aria-valuemax"), "10000");
    } finally {
      await lib.close();
    }
  });
});

describe("waveform requests", () => {
  it("waits 150 ms, numbers requests from the page-load time, drops passed-over ones and cancels overtaken ones", async () => {
    const rows = [recording(3, { window_title: "три" }), recording(2, { window_title: "два" }), recording(1, { window_title: "один" })];
    const lib = await openLibrary(chromium, { rows, answers: { get_recording_waveform: { value: [0.5], delayMs: 1000 } } });
    try {
      await lib.run(149);
      assert.deepEqual(await lib.calls("get_recording_waveform"), []);
      await lib.run(1);
      assert.deepEqual(await lib.calls("get_recording_waveform"), [{ id: 3, track: "mic", bars: 160, requestId: FIRST_ID }]);

      // Overtaken after its call: withdrawn on the native side.
      await selectRow(lib.page, "два");
      await until(() => lib.calls("cancel_recording_waveform"), (c) => c.length === 1, "cancel");
      assert.deepEqual(await lib.calls("cancel_recording_waveform"), [{ requestId: FIRST_ID }]);
      // Passed over within 150 ms: no call, but its id is used up.
      await lib.run(100);
      await selectRow(lib.page, "один");
      await lib.run(200);
      assert.deepEqual(await lib.calls("get_recording_waveform"), [
        { id: 3, track: "mic", bars: 160, requestId: FIRST_ID },
        { id: 1, track: "mic", bars: 160, requestId: FIRST_ID + 2 },
      ]);
      assert.deepEqual(await lib.calls("cancel_recording_waveform"), [{ requestId: FIRST_ID }]);
    } finally {
      await lib.close();
    }
  });

  it("keeps answers, not failures: cached bars make no call, a refusal is asked again later", async () => {
    const rows = [videoRow(3, { window_title: "три" }), recording(2, { window_title: "два" })];
    const lib = await openLibrary(chromium, { rows });
    try {
      const bar = lib.page.getByRole("slider", { name: "Волна / позиция" });
      await lib.run(200);
      await until(() => bar.getAttribute("title"), (t) => t === "Клик = перемотка", "bars shown");
      // The screen file shares the "mix" track with the deliverable.
      await lib.page.locator(".detail-source", { hasText: "Экран" }).click();
      await lib.run(200);
      assert.equal((await lib.calls("get_recording_waveform")).length, 1);

      // Refused while a recording runs: placeholder, nothing kept.
      await lib.answer("get_recording_waveform", { error: "идёт запись — волна недоступна" });
      await selectRow(lib.page, "два");
      await lib.run(200);
      await until(() => bar.getAttribute("title"), (t) => t === "Волна недоступна, клик = перемотка", "placeholder");
      assert.deepEqual(await lib.toasts(), []);

      await selectRow(lib.page, "три");
      await lib.run(200);
      assert.equal(await bar.getAttribute("title"), "Клик = перемотка");
      assert.equal((await lib.calls("get_recording_waveform")).length, 2);

      // After the stop the refused recording is asked again and shows its bars.
      await lib.answer("get_recording_waveform", { value: [0.1, 0.2] });
      await selectRow(lib.page, "два");
      await lib.run(200);
      await until(() => bar.getAttribute("title"), (t) => t === "Клик = перемотка", "bars after the stop");
      const calls = (await lib.calls("get_recording_waveform")) as { id: number }[];
      assert.deepEqual(
        calls.map((c) => c.id),
        [3, 2, 2],
      );
    } finally {
      await lib.close();
    }
  });
});

describe("progress track", () => {
  it("marks every ceil(n / 80)-th segment, in the speaker's colour", async () => {
    const segments = Array.from({ length: 200 }, (_, i) => segment(i + 1, i % 2 === 0 ? "me" : "them-1", i * 500, i * 500 + 400, `реплика ${i}`));
    const lib = await openLibrary(chromium, { rows: [recording(1, { duration_ms: 100000 })], analysis: analysis({ segments }) });
    try {
      await until(() => lib.page.locator(".detail-track-mark").count(), (n) => n > 0, "marks");
      const marks = await lib.page.locator(".detail-track-mark").evaluateAll((els) =>
        els.map((e) => [(e as HTMLElement).style.left, e.classList.contains("is-me")]),
      );
      // k = 3: segments 0, 3, 6, … 198.
      assert.equal(marks.length, 67);
      assert.deepEqual(marks.slice(0, 3), [
        ["0%", true],
        ["1.5%", false],
        ["3%", true],
      ]);
      assert.deepEqual(marks.at(-1), ["99%", true]);
    } finally {
      await lib.close();
    }
  });
});

describe("actions", () => {
  it("enables sending, pushing and the file actions by the recording's state", async () => {
    type Case = {
      title: string;
      row: Parameters<typeof recording>[1];
      view: Parameters<typeof analysis>[0] | "fails";
      progress?: boolean;
      process: string | null;
      push: boolean;
      send: boolean;
      icons: string[];
    };
    const noReport = { report_json: "", template_key: null, commitments: [] };
    const cases: Case[] = [
      { title: "готова без отчёта", row: {}, view: noReport, process: "Переобработать", push: false, send: true, icons: ["Показать файлы"] },
      { title: "готова с обещанием", row: {}, view: { ...noReport, commitments: [commitment(1, "Позвонить")] }, process: "Переобработать", push: true, send: true, icons: ["Показать файлы"] },
      { title: "битый отчёт", row: {}, view: { report_json: "{не json", commitments: [] }, process: "Переобработать", push: false, send: true, icons: ["Показать файлы"] },
      {
        title: "записана",
        row: { status: "finalized", video_path: "/r/v.mp4" },
        view: { status: "finalized", report_json: null, template_key: null, segments: [] },
        process: "Обработать",
        push: false,
        send: true,
        icons: ["Собрать файл", "Показать файлы"],
      },
      { title: "в работе", row: { status: "transcribing", video_path: "/r/v.mp4", video_error: "encoder failed" }, view: { status: "transcribing" }, process: null, push: false, send: false, icons: ["Показать файлы"] },
      { title: "сбой анализа", row: { status: "error", analysis_error: "сбой", deliverable_path: "/r/d.mp4" }, view: { status: "error", analysis_error: "сбой" }, process: "Переобработать", push: false, send: false, icons: ["Файл для отправки", "Показать файлы"] },
      { title: "с прогрессом", row: {}, view: {}, progress: true, process: null, push: false, send: false, icons: ["Показать файлы"] },
      { title: "без анализа", row: {}, view: "fails", process: "Переобработать", push: false, send: false, icons: ["Показать файлы"] },
    ];
    const rows = cases.map((c, i) => recording(20 - i, { window_title: c.title, ...c.row }));
    const first = cases[0].view;
    const lib = await openLibrary(chromium, { rows, analysis: first === "fails" ? null : analysis(first) });
    try {
      for (const [i, c] of cases.entries()) {
        await lib.answer("get_analysis", c.view === "fails" ? { error: "нет анализа" } : { value: analysis(c.view) });
        if (c.progress) await lib.emit("analysis-progress", { recording_id: rows[i].id, stage: "transcribing", percent: 5 });
        await selectRow(lib.page, c.title);
        await until(() => lib.page.locator(".detail-title").innerText(), (t) => t === c.title, c.title);
        await lib.run(50);
        const process = header(lib).getByRole("button", { name: /^(Обработать|Переобработать)$/ });
        assert.deepEqual(await process.allInnerTexts(), c.process ? [c.process] : [], c.title);
        assert.equal(await header(lib).getByRole("button", { name: "В Norvane" }).isEnabled(), c.push, `${c.title}: В Norvane`);
        assert.equal(await header(lib).getByRole("button", { name: "В TG" }).isEnabled(), c.send, `${c.title}: В TG`);
        const icons = await header(lib).locator(".detail-icon-button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
        assert.deepEqual(icons, c.icons, c.title);
        const hasSegments = c.view !== "fails" && (analysis(c.view).segments.length > 0);
        assert.equal(await header(lib).getByRole("button", { name: "Экспорт" }).count(), hasSegments ? 1 : 0, `${c.title}: Экспорт`);
      }
      // The icon and process buttons hand the shown recording's id to the frame.
      await selectRow(lib.page, "сбой анализа");
      await lib.page.getByRole("button", { name: "Файл для отправки" }).click();
      await lib.page.getByRole("button", { name: "Показать файлы" }).click();
      await lib.page.getByRole("button", { name: "Переобработать" }).click();
      await selectRow(lib.page, "записана");
      await lib.page.getByRole("button", { name: "Собрать файл" }).click();
      assert.deepEqual(await lib.actions(), [
        "revealDeliverable:15",
        "reveal:15",
        "process:15",
        "build:17",
      ]);
    } finally {
      await lib.close();
    }
  });
});

function header(lib: Library) {
  return lib.page.locator(".recording-player-header");
}

describe("tab contents", () => {
  it("shows the first rule that applies on each tab", async () => {
    type Case = {
      tab: "Расшифровка" | "Отчёт" | "Доля речи";
      row?: Parameters<typeof recording>[1];
      view?: Parameters<typeof analysis>[0];
      slow?: boolean;
      progress?: boolean;
      search?: string;
      text: string | RegExp;
      error?: boolean;
    };
    const none = { segments: [], report_json: null, template_key: null };
    const cases: Case[] = [
      { tab: "Расшифровка", slow: true, text: "Загружаю расшифровку…" },
      { tab: "Расшифровка", progress: true, text: "Распознаю речь… 10%" },
      { tab: "Расшифровка", row: { status: "analyzing", analysis_error: "старая ошибка" }, text: "Идёт обработка…" },
      { tab: "Расшифровка", row: { status: "error", analysis_error: "Deepgram: 402" }, text: "Deepgram: 402", error: true },
      { tab: "Расшифровка", row: { status: "finalized" }, view: none, text: "Ещё нет расшифровки — нажми «Обработать»" },
      { tab: "Расшифровка", row: { status: "error" }, view: none, text: "Ещё нет расшифровки — нажми «Обработать»" },
      { tab: "Расшифровка", view: none, text: "Расшифровка пуста" },
      { tab: "Расшифровка", search: "ничего такого", text: "Ничего не нашлось по фильтру" },
      { tab: "Расшифровка", text: /Здравствуйте/ },
      { tab: "Отчёт", slow: true, text: "Загружаю отчёт…" },
      { tab: "Отчёт", progress: true, text: "Распознаю речь… 10%" },
      { tab: "Отчёт", row: { status: "transcribed" }, text: "Обрабатываю…" },
      { tab: "Отчёт", row: { analysis_error: "OpenAI: 500" }, text: "OpenAI: 500", error: true },
      { tab: "Отчёт", view: { report_json: JSON.stringify({ summary: "Итоги встречи" }) }, text: /Итоги встречи/ },
      { tab: "Отчёт", view: { report_json: "{обрыв" }, text: "Не удалось разобрать отчёт — попробуй переобработать", error: true },
      { tab: "Отчёт", view: { template_key: null, report_json: null }, text: "Похоже, это не звонок — отчёт не составлен" },
      { tab: "Отчёт", row: { status: "finalized" }, view: { ...none, status: "finalized" }, text: /^Запись ещё не обработана\s*Обработать$/ },
      { tab: "Отчёт", row: { status: "rejected" }, view: { ...none, status: "rejected" }, text: /^Запись ещё не обработана$/ },
      { tab: "Доля речи", view: none, text: "Нужна расшифровка, чтобы посчитать долю речи" },
      { tab: "Доля речи", text: /Кто говорил/i },
    ];
    const rows = cases.map((c, i) => recording(40 - i, { window_title: `случай ${i}`, ...(c.row ?? {}) }));
    // The first case is shown on entry.
    const lib = await openLibrary(chromium, { rows, answers: { get_analysis: { value: analysis(cases[0].view), delayMs: 5000 } } });
    try {
      for (const [i, c] of cases.entries()) {
        const name = `${c.tab} ${i}: ${String(c.text)}`;
        await lib.answer("get_analysis", { value: analysis(c.view), delayMs: c.slow ? 5000 : 0 });
        if (c.progress) await lib.emit("analysis-progress", { recording_id: rows[i].id, stage: "transcribing", percent: 10 });
        await selectRow(lib.page, `случай ${i}`);
        // A click waits this long for a slow analysis before it selects, loading.
        if (c.slow) await lib.run(CLICK_HOLD_MS);
        await until(() => lib.page.locator(".detail-title").innerText(), (t) => t === `случай ${i}`, name);
        await lib.page.locator(".detail-tab", { hasText: c.tab }).click();
        if (c.search) await lib.page.getByPlaceholder("Поиск в тексте…").fill(c.search);
        const content = lib.page.locator(".detail-content");
        const matches = (t: string) => (typeof c.text === "string" ? t.trim() === c.text : c.text.test(t.trim()));
        await until(() => content.innerText(), matches, name);
        assert.equal(await content.locator(".detail-message.is-error").count(), c.error ? 1 : 0, name);
      }
      // The process button of the report tab hands the id to the frame.
      await lib.answer("get_analysis", { value: analysis(cases[16].view) });
      await selectRow(lib.page, "случай 16");
      await lib.page.locator(".detail-tab", { hasText: "Отчёт" }).click();
      await lib.page.locator(".detail-content").getByRole("button", { name: "Обработать" }).click();
      assert.deepEqual(await lib.actions(), [`process:${rows[16].id}`]);
    } finally {
      await lib.close();
    }
  });
});

describe("hot keys", () => {
  it("filters on 1, 2, 3 outside text fields without preventing them, steps with х and ъ, copies the active line", async () => {
    const segments = [segment(1, "me", 0, 2000, "моя реплика"), segment(2, "them", 2500, 4000, "их реплика"), segment(3, "me", 5000, 6000, "ещё моя")];
    const rows = [recording(3, { window_title: "три" }), recording(2, { window_title: "два" }), recording(1, { window_title: "один" })];
    const lib = await openLibrary(chromium, {
      rows,
      analysis: analysis({ segments }),
      initScript: `
        window.__copied = [];
        Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });
        window.__prevented = [];
      `,
    });
    try {
      const page = lib.page;
      await until(() => page.locator(".detail-content").innerText(), (t) => t.includes("их реплика"), "transcript");
      // Recorded after the detail's own listener, so it sees whether the key was prevented.
      await page.evaluate(() => window.addEventListener("keydown", (e) => (window as unknown as { __prevented: [string, boolean][] }).__prevented.push([e.key, e.defaultPrevented])));
      const chosenFilter = () => page.locator(".detail-filter-button.is-chosen").innerText();
      const search = page.getByPlaceholder("Поиск в тексте…");
      await search.click();
      await page.keyboard.press("2");
      assert.equal(await search.inputValue(), "2");
      assert.equal(await chosenFilter(), "Все");
      await search.fill("");

      await page.locator(".detail-title").click();
      await page.keyboard.press("2");
      await until(chosenFilter, (t) => t === "Я", "filter me");
      await until(() => page.locator(".detail-content").innerText(), (t) => !t.includes("их реплика") && t.includes("ещё моя"), "own lines");
      await page.keyboard.press("3");
      await until(chosenFilter, (t) => t === "Они", "filter them");
      await page.keyboard.press("1");
      await until(chosenFilter, (t) => t === "Все", "filter all");
      const prevented = await page.evaluate(() => (window as unknown as { __prevented: [string, boolean][] }).__prevented);
      assert.deepEqual(prevented.filter(([k]) => "123".includes(k)), [["2", false], ["2", false], ["3", false], ["1", false]]);

      // Ctrl+C with nothing selected copies the active line; with a selection the browser copies.
      await page.keyboard.press("Control+c");
      await until(() => page.evaluate(() => (window as unknown as { __copied: string[] }).__copied), (c) => c.length === 1, "copied");
      assert.deepEqual(await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied), ["[0:00] Я: моя реплика"]);
      await page.locator(".detail-title").selectText();
      await page.keyboard.press("Control+c");
      await lib.run(50);
      assert.equal((await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied)).length, 1);
      await page.evaluate(() => window.getSelection()?.removeAllRanges());

      // ъ is "]" (older), х is "[" (newer), on a Russian layout.
      const selected = () => page.locator(".library-row.is-selected .library-row-title").innerText();
      await pressKey(page, "х");
      assert.equal(await selected(), "три");
      await pressKey(page, "ъ");
      await until(selected, (t) => t === "два", "older");
      await pressKey(page, "Ъ");
      await until(selected, (t) => t === "один", "oldest");
      await page.keyboard.press("]");
      await pressKey(page, "х");
      await until(selected, (t) => t === "два", "newer");
      await page.keyboard.press("[");
      await until(selected, (t) => t === "три", "newest");
    } finally {
      await lib.close();
    }
  });
});
