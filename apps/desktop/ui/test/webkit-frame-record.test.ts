// The record view inside the frame in the real window: another program's window chosen from the opened list as the
// capture source, a tone in the microphone, real focus changes and a real recording, with the
// program's commands and engines against the fake account server.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { screenshotPath } from "./support/chromium";
import {
  callsSince, clickInPage, pasteInto, sqliteRows, startPageServices, startRealWindow, waitInPage,
  type PageServices, type RealWindow, type TestWindowInfo,
} from "./support/real-window";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const STT = { method: "POST", path: "/v1/stt" } as const;

// The three channels the view stops when the window loses the focus and starts again on its return.
const CHANNELS_OFF = ["stop_preview", "stop_mic_level", "set_recording_preview_enabled"];
const CHANNELS_ON = ["start_preview", "start_mic_level", "set_recording_preview_enabled"];

const count = (calls: string[], name: string) => calls.filter((c) => c === name).length;

describe("the record view in the real window", () => {
  let services: PageServices;
  let win: RealWindow;
  let source: TestWindowInfo;
  let parlevo: string;
  const folder = mkdtempSync(path.join(tmpdir(), "brindle-record-"));
  before(async () => {
    services = await startPageServices();
    const display = await services.display(1920, 1080);
    // In the corner the program's centred window leaves free; a moving bar keeps frames coming.
    source = await services.window({ pattern: "solid:20c060", width: 320, height: 240, x: 1600, y: 840, animate: true });
    const mic = await services.mic(folder, 440);
    // Speech is held until the test has looked at the stopped recording.
    await services.hold({ ...STT, body: { segments: [] } });
    win = await startRealWindow(services, {
      env: { DISPLAY: display }, httpsHandler: true, serverUrl: services.urls.account, signedIn: true, mic,
    });
    await win.loadHarness();
    parlevo = await win.x.mainWindow();
    await waitInPage(win.host, `document.querySelector(".record-view")`);
  });
  after(async () => {
    await services?.release(STT);
    await win?.close();
    await services?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("a window chosen from the opened list: its thumbnail, its real frames in the box, the meter rising with the tone", async () => {
    await clickInPage(win, `.picker-kinds button:nth-child(2)`);
    const label = `.picker-source:has(.picker-source-label[title=${JSON.stringify(source.title)}])`;
    await waitInPage(win.host, `document.querySelector(${JSON.stringify(label)})`, 20_000, "the test window in the list");
    await waitInPage(win.host, `(() => { const i = document.querySelector(${JSON.stringify(label)})?.querySelector("img.source-thumbnail");
      return !!i && i.complete && i.naturalWidth > 0; })()`, 45_000, "its thumbnail");
    await clickInPage(win, label);

    await waitInPage(win.host, `(() => { const i = document.querySelector("img.preview-frame"); return !!i && !i.hidden && i.naturalWidth > 0; })()`, 30_000, "a frame in the box");
    await win.host.snapshot(screenshotPath("webkit-frame-record-preview.png"));
    // A grid over the frame: most points are the window's green (the moving bar covers a few). The
    // box may still show the default source's last frame for a moment.
    const greenPoints = `(() => {
      const i = document.querySelector("img.preview-frame");
      const c = document.createElement("canvas");
      c.width = i.naturalWidth; c.height = i.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(i, 0, 0);
      let green = 0;
      for (let y = 1; y < 5; y++) for (let x = 1; x < 5; x++) {
        const p = g.getImageData(Math.floor(c.width * x / 5), Math.floor(c.height * y / 5), 1, 1).data;
        if (Math.abs(p[0] - 0x20) <= 32 && Math.abs(p[1] - 0xc0) <= 32 && Math.abs(p[2] - 0x60) <= 32) green++;
      }
      return green >= 10;
    })()`;
    await waitInPage(win.host, greenPoints, 30_000, "the test window's green in the box");

    await waitInPage(win.host, `document.querySelector(".mic-meter-caption")?.textContent === "Слышу вас"`, 20_000, "Слышу вас");
    const level = await win.host.eval<number>(`return Number(document.querySelector(".mic-meter").getAttribute("aria-valuenow"));`);
    assert.ok(level > 0, `meter ${level}`);
    await win.host.snapshot(screenshotPath("webkit-frame-record-preview.png"));
  });

  test("focus to another window stops the three channels once and the frames; its return starts them; minimised, no list reload", async () => {
    const frames = await win.host.eval<string>(`
      window.__frames = 0;
      window.__undoFrames = await window.__TEST__.bridge.onVideoPreview(() => window.__frames++);
      return "ok";`);
    assert.equal(frames, "ok");
    const before = win.host.marks().length;
    win.x.activate(source.id);
    await waitInPage(win.host, `!document.hasFocus()`, 10_000, "the page losing the focus");
    const deadline = Date.now() + 10_000;
    while (CHANNELS_OFF.some((c) => count(callsSince(win.host, before), c) === 0) && Date.now() < deadline) await sleep(50);
    await sleep(1_000);
    const away = callsSince(win.host, before);
    for (const c of CHANNELS_OFF) assert.equal(count(away, c), 1, `${c} in ${away}`);
    for (const c of ["start_preview", "start_mic_level"]) assert.equal(count(away, c), 0, `${c} in ${away}`);
    const stopped = await win.host.eval<number>(`return window.__frames;`);
    await sleep(1_500);
    assert.equal(await win.host.eval<number>(`return window.__frames;`), stopped, "no video-preview while away");

    const back = win.host.marks().length;
    win.x.activate(parlevo);
    const deadline2 = Date.now() + 10_000;
    while (CHANNELS_ON.some((c) => count(callsSince(win.host, back), c) === 0) && Date.now() < deadline2) await sleep(50);
    const returned = callsSince(win.host, back);
    for (const c of CHANNELS_ON) assert.equal(count(returned, c), 1, `${c} in ${returned}`);
    await waitInPage(win.host, `window.__frames > ${stopped}`, 10_000, "frames again");

    // Minimised: the page is hidden and the list poll (every 10 s) asks nothing.
    win.x.minimize(parlevo);
    await waitInPage(win.host, `document.visibilityState === "hidden"`, 10_000, "hidden");
    const hidden = win.host.marks().length;
    await sleep(11_000);
    assert.equal(count(callsSince(win.host, hidden), "list_recordings"), 0);
    win.x.activate(parlevo);
    await waitInPage(win.host, `document.visibilityState === "visible" && document.hasFocus()`, 10_000, "shown again");
    await win.host.eval(`window.__undoFrames(); return true;`);
  });

  test("four seconds titled \"Планёрка\": the stopped row in analysis while speech is held, then the status moves on with it", async () => {
    await pasteInto(win, ".call-title-input", "Планёрка");
    await clickInPage(win, ".record-button");
    await waitInPage(win.host, `document.querySelector(".record-button.is-recording:not(.is-busy)")`, 20_000, "recording");
    await sleep(1_000);
    await win.host.snapshot(screenshotPath("webkit-record-recording.png"));
    await sleep(3_000);
    await clickInPage(win, ".record-button");
    await waitInPage(win.host, `!document.querySelector(".record-button.is-recording, .record-button.is-busy")`, 30_000, "stopped");

    const newest = () => sqliteRows<{ id: number; status: string; window_title: string; duration_ms: number }>(
      win.db, "SELECT id, status, window_title, duration_ms FROM recordings ORDER BY id DESC LIMIT 1")[0];
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline && (await services.held(STT)) === 0) await sleep(100);
    assert.ok((await services.held(STT)) >= 1, "the speech request reached the fake");
    const row = newest();
    assert.equal(row.window_title, "Планёрка");
    assert.ok(row.duration_ms >= 3_000, `duration ${row.duration_ms}`);
    // The stop's own follow-up has begun the analysis: the row and the status line say so.
    const heldStatus = row.status;
    assert.equal(heldStatus, "transcribing");
    const heldText = "Обрабатываю запись…";
    await waitInPage(win.host, `document.querySelector(".status-line .status-text")?.textContent === ${JSON.stringify(heldText)}`, 20_000, "the status line");

    await services.release(STT);
    const deadline2 = Date.now() + 60_000;
    while (Date.now() < deadline2 && newest().status === heldStatus) await sleep(200);
    const moved = newest().status;
    assert.notEqual(moved, heldStatus);
    const text = await waitInPage<string>(win.host, `(() => { const t = document.querySelector(".status-line .status-text")?.textContent; return t !== ${JSON.stringify(heldText)} && t; })()`, 30_000, "the status moving on");
    console.log(`held: ${heldStatus} "${heldText}"; then: ${moved} "${text}"`);
  });
});
