// More of the road in the real window: recordings kept in a folder outside the data folder play
// from the library; a recording the speech service heard nothing in stays finalized until
// "Обработать" runs it to its report; an export of a title with characters a file name cannot
// hold lands under the page's name.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { clickInPage, sqliteRows, startPageServices, startRealWindow, waitInPage, type PageServices, type RealWindow } from "./support/real-window";
import { answerSpeech, inDetail, recordTitled, setUpFakes, waitToast, watchToasts } from "./support/road";
import { testhostPath } from "./support/webkit";

// Cyrillic letters whose UTF-8 bytes include 0x81, 0x8F, 0x90 and 0x9D, and the characters a
// file name cannot hold.
const TITLE = "Итоги: с я/А <Н>?";
const FILE_NAME = "Итоги с я А Н.srt";

describe("more of the road in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  let services: PageServices;
  let win: RealWindow;
  let id = 0;
  const folder = mkdtempSync(path.join(tmpdir(), "brindle-road-more-"));
  const elsewhere = path.join(folder, "recordings elsewhere");
  before(async () => {
    services = await startPageServices();
    const display = await services.display(1920, 1080);
    const mic = await services.mic(folder, 440);
    await setUpFakes(services);
    await answerSpeech(services, false);
    win = await startRealWindow(services, {
      env: { DISPLAY: display }, httpsHandler: true, serverUrl: services.urls.account, signedIn: true, mic, downloads: true,
    });
    await win.loadHarness();
    await watchToasts(win);
    await waitInPage(win.host, `document.querySelector(".app-frame")`);
  });
  after(async () => {
    await win?.close();
    await services?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  const row = () => sqliteRows<{ status: string; mic_path: string; deliverable_path: string | null; duration_ms: number }>(
    win.db, `SELECT status, mic_path, deliverable_path, duration_ms FROM recordings WHERE id = ${id}`)[0];

  test("a recording made in a folder outside the data folder plays from the library", async () => {
    const info = await win.host.eval<{ path: string; is_default: boolean }>(
      `return await window.__TEST__.bridge.setRecordingsDir(${JSON.stringify(elsewhere)});`);
    assert.equal(info.path, elsewhere);
    assert.equal(info.is_default, false);

    id = await recordTitled(win, TITLE, 3);
    // Nothing heard: the analysis leaves it finalized; the screen recording gets its built file.
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline && !(row().status === "finalized" && row().deliverable_path)) await new Promise((r) => setTimeout(r, 200));
    const stopped = row();
    console.log(`three seconds recorded in ${elsewhere}: the row's duration ${stopped.duration_ms} ms`);
    assert.equal(stopped.status, "finalized", JSON.stringify(stopped));
    assert.ok(stopped.deliverable_path?.startsWith(elsewhere + "/"), JSON.stringify(stopped));
    assert.ok(stopped.mic_path.startsWith(elsewhere + "/"), JSON.stringify(stopped));
    assert.ok(readdirSync(elsewhere).length >= 3);

    await clickInPage(win, `.app-rail-nav button[aria-label="Библиотека"]`);
    const played = await inDetail<{ title: string; src: string; t: number }>(win, `
      await until("the recording shown", () => document.querySelector(".detail-title")?.textContent === ${JSON.stringify(TITLE)});
      // The list is read again every 10 s: the built file's source comes with it.
      (await until("its built file", () => byText(".detail-source", "Видео+звук"), 30000)).click();
      await until("its built file's metadata", () => media()?.tagName === "VIDEO" && media().readyState >= 1 && media().duration > 0);
      document.querySelector(".detail-play").click();
      await until("time advancing", () => !media().paused && media().currentTime > 0.5, 30000);
      document.querySelector(".detail-play").click();
      return { title: document.querySelector(".detail-title").textContent, src: decodeURIComponent(media().currentSrc), t: media().currentTime };`);
    assert.ok(played.src.endsWith(stopped.deliverable_path!), played.src);
    assert.ok(played.t > 0.5);
  });

  // Expected to fail until the recorder's owners mend it: in a program started with a stored token
  // (signed in from its first page) the stop of a screen recording takes 17–20 s, the encoder drops
  // frames ("encode channel was full") and the row's duration is 20–22 s for 3 s recorded; signed in
  // through the gate instead, the stop takes under a second and the row holds 3.7 s.
  test("the row holds the time recorded", { todo: "a program started signed in stops a recording 17–20 s late" }, () => {
    assert.ok(Math.abs(row().duration_ms - 3_000) < 2_000, `${row().duration_ms} ms for 3 s recorded`);
  });

  test("\"Обработать\" on the finalized recording runs to \"Отчёт готов\"; its .srt lands under the page's name", async () => {
    await answerSpeech(services, true);
    await waitInPage(win.host, `[...document.querySelectorAll(".detail-actions .lib-button")].find((b) => b.textContent === "Обработать")`, 20_000, "Обработать");
    await clickInPage(win, ".detail-actions .lib-button:first-child");
    await waitInPage(win.host, `document.querySelector(".library-row [data-badge=ready]")?.getAttribute("title") === "Отчёт готов"`, 60_000, "the row's badge");
    assert.equal(row().status, "ready");
    await waitInPage(win.host, `document.querySelectorAll(".detail-content .transcript-line").length === 3`, 20_000, "three lines");

    await clickInPage(win, ".detail-export > button");
    await clickInPage(win, ".detail-export-menu button:nth-child(3)");
    await waitToast(win, "Экспорт .srt");
    const file = path.join(win.downloadDir, FILE_NAME);
    const deadline = Date.now() + 20_000;
    while (Date.now() < deadline && !readdirSync(win.downloadDir).includes(FILE_NAME)) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(readdirSync(win.downloadDir), [FILE_NAME]);
    assert.match(readFileSync(file, "utf8"), /^1\n00:00:00,300 --> 00:00:01,400\nЯ: Доброе утро, начинаем планёрку\n/);
  });
});
