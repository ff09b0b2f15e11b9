// The settings and the palette on a user's road in the real window, with real keys and clicks: the
// recordings folder moved to a folder of the user's own, a recording started from the palette
// (Ctrl+K, "запись", Enter) and stopped with Ctrl+R lands there, the library opens with Alt+2,
// Ctrl+R does nothing while the palette is open, and "По умолчанию" brings the default back. The
// settings and the palette are drawn as Chromium draws them in the same state.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import type { Page } from "playwright-core";
import { screenshotPath, sharedChromium, type Chromium } from "./support/chromium";
import { openSignedIn } from "./support/signed-in";
import type { Answer } from "./support/standin";
import {
  assertSameBoxes, boxesScript, callsSince, clickInPageScrolled, sqliteRows, startPageServices, startRealWindow, waitInPage,
  type Boxes, type BoxesRead, type PageServices, type RealWindow,
} from "./support/real-window";
import { waitToast, watchToasts } from "./support/road";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const FOLDER_SECTION = `[aria-labelledby="settings-folder"]`;
const FOLDER_INPUT = `${FOLDER_SECTION} input`;
const SAVE_FOLDER = `${FOLDER_SECTION} .settings-actions .settings-button:nth-child(1)`;
const DEFAULT_FOLDER = `${FOLDER_SECTION} .settings-actions .settings-button:nth-child(2)`;
const PALETTE_INPUT = ".command-palette-input";
const FREE_LINE = `(document.querySelector(${JSON.stringify(`${FOLDER_SECTION} .settings-free`)})?.textContent ?? "")`;

// Entry motions run to their end, so boxes and pictures show the view at rest. The test window's
// frame clock can stall during a page script (see the look's notes), which would leave a motion at
// its first frame: whatever has not ended after a while is finished by hand. Endless ones (the
// live dot's pulse) are left running.
const AT_REST = `
  const finite = () => document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
  await Promise.race([Promise.all(finite().map((a) => a.finished.catch(() => null))), new Promise((r) => setTimeout(r, 3000))]);
  for (const a of finite()) if (a.playState !== "finished") a.finish();
  await document.fonts.ready;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
`;

// The shared boxes reader with every scrolled box back at its top first (a real click may have
// scrolled the settings column) and the view at rest.
const readBoxes = (boxes: Boxes) => `
  for (const e of document.querySelectorAll("*")) if (e.scrollTop) e.scrollTop = 0;
  ${AT_REST}
  ${boxesScript(boxes)}`;

// Tolerances in px for position and size. The frame's parts are fixed by the style sheet. The
// real window draws the settings view's scroll bar (8 px, measured: client width 1192 of 1200)
// where headless Chromium hides it, so the centred column stands 4 px further left; the sections'
// texts and inputs make them at most 1 px apart in height (measured).
const SETTINGS_BOXES: Boxes = {
  ".app-rail": [2, 2], ".app-header": [2, 2], ".app-main": [2, 2], ".settings-view": [2, 2], ".settings-column": [6, 4],
  ...Object.fromEntries([1, 2, 3, 4, 5, 6].map((n) => [`.settings-section:nth-child(${n})`, [6, 4]])),
};
// The palette is placed by the window's size; its options are one text line each. Chromium keeps
// the result list's scroll bar gutter (8 px) even with no scroll bar; the real window keeps none
// while the list does not overflow (measured: client width 618 of 618), so its options are 8 px
// wider.
const PALETTE_BOXES: Boxes = {
  ".command-palette-panel": [2, 12], ".command-palette-input": [4, 4],
  ".command-palette-option:nth-child(1)": [8, 8], ".command-palette-option:nth-child(2)": [8, 8],
};

function compareBoxes(inWebKit: BoxesRead, inChromium: BoxesRead, boxes: Boxes): void {
  console.log(`boxes WebKit ${JSON.stringify(inWebKit)}; Chromium ${JSON.stringify(inChromium)}`);
  assertSameBoxes(boxes, inWebKit, inChromium);
}

// The real window's answers to the frame's and the settings' loads, as stand-in answers, so that
// Chromium shows the same state.
const SAME_STATE = `
  const b = window.__TEST__.bridge;
  const account = await b.getAccount();
  return {
    get_ai_settings: { value: await b.getAiSettings() },
    get_account: { value: account },
    refresh_account: { value: account },
    get_norvane_bridge_settings: { value: await b.getNorvaneBridgeSettings() },
    get_tg_notify_settings: { value: await b.getTgNotifySettings() },
    get_recordings_dir: { value: await b.getRecordingsDir() },
    app_version: { value: await b.appVersion() },
    list_recordings: { value: await b.listRecordings() },
    recording_state: { value: null },
  };`;

async function chromiumBoxes(
  chromium: Chromium, answers: Record<string, Answer>, viewport: { width: number; height: number },
  steps: (page: Page) => Promise<void>, boxes: Boxes,
): Promise<BoxesRead> {
  const { page, close } = await openSignedIn(chromium, { answers, viewport });
  try {
    await steps(page);
    return await page.evaluate(`(async () => { ${readBoxes(boxes)} })()`);
  } finally {
    await close();
  }
}

describe("the recordings folder and the palette on the road, in the real window", () => {
  const chromium = sharedChromium();
  const folder = mkdtempSync(path.join(tmpdir(), "brindle-own-recordings-"));
  const micFolder = mkdtempSync(path.join(tmpdir(), "brindle-road-mic-"));
  let services: PageServices;
  let win: RealWindow;
  let window = "";
  let viewport = { width: 0, height: 0 };
  // Real keys go to the program's window, raised first (nothing else opens on this display).
  const keys = (...combos: string[]) => {
    win.x.activate(window);
    win.x.key(...combos);
  };
  const state = () => win.host.eval<{ dialog: number; view: string | null; recording: number | null; loaded: boolean }>(`
    return {
      dialog: document.querySelectorAll('[role="dialog"]').length,
      view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
      recording: await window.__TEST__.bridge.recordingState(),
      loaded: window.__loadedOnce === true,
    };`);
  const toast = (text: string) => waitToast(win, text);

  before(async () => {
    services = await startPageServices();
    const display = await services.display(1920, 1080);
    const mic = await services.mic(micFolder, 440);
    win = await startRealWindow(services, { env: { DISPLAY: display }, serverUrl: services.urls.account, signedIn: true, mic });
    await win.loadHarness();
    window = await win.x.mainWindow();
    await waitInPage(win.host, `document.querySelector(".app-frame .record-view")`, 30_000, "the frame");
    // A reload of the page would drop this mark.
    await win.host.eval(`window.__loadedOnce = true; return true;`);
    await watchToasts(win);
    viewport = await win.host.eval(`return { width: window.innerWidth, height: window.innerHeight };`);
  });
  after(async () => {
    await win?.close();
    await services?.close();
    rmSync(folder, { recursive: true, force: true });
    rmSync(micFolder, { recursive: true, force: true });
  });

  test("the folder changed to one outside the data folder: \"своя папка\" with its free space, drawn as in Chromium", async () => {
    keys("alt+3");
    await waitInPage(win.host, `document.querySelector('[data-view="settings"] ${FOLDER_INPUT}:not(:disabled)')`, 30_000, "the folder loaded");
    const before = await win.host.eval<{ path: string; default_path: string; is_default: boolean }>(`return await window.__TEST__.bridge.getRecordingsDir();`);
    assert.equal(before.is_default, true);
    assert.ok(before.path.startsWith(win.home + path.sep), `${before.path} in the data folder`);

    await clickInPageScrolled(win, FOLDER_INPUT);
    await waitInPage(win.host, `document.activeElement === document.querySelector(${JSON.stringify(FOLDER_INPUT)})`, 10_000, "the folder field focused");
    keys("ctrl+a");
    await win.x.paste(folder);
    await waitInPage(win.host, `document.querySelector(${JSON.stringify(FOLDER_INPUT)}).value === ${JSON.stringify(folder)}`, 20_000, "the folder typed");
    await clickInPageScrolled(win, SAVE_FOLDER);
    await toast("Папка для записей обновлена");
    const line = await waitInPage<string>(win.host, `${FREE_LINE}.endsWith(" · своя папка") && ${FREE_LINE}`, 10_000, "своя папка");
    // The temporary folder's volume has room on this machine: a size in some unit, no "мало места"
    // unless it truly has little.
    assert.match(line, /^Свободно \d+(,\d+)? (Б|КБ|МБ|ГБ|ТБ)( — мало места)? · своя папка$/);
    const stored = await win.host.eval<{ path: string; is_default: boolean }>(`return await window.__TEST__.bridge.getRecordingsDir();`);
    assert.deepEqual([stored.path, stored.is_default], [folder, false]);

    // The same state in Chromium with the stand-in answering what the program answered.
    const answers = await win.host.eval<Record<string, Answer>>(SAME_STATE);
    const inWebKit = await win.host.eval<BoxesRead>(readBoxes(SETTINGS_BOXES));
    const inChromium = await chromiumBoxes(chromium, answers, viewport, async (page) => {
      await page.keyboard.press("Alt+3");
      await page.locator(`[data-view="settings"] ${FOLDER_SECTION} .settings-free`).waitFor();
    }, SETTINGS_BOXES);
    compareBoxes(inWebKit, inChromium, SETTINGS_BOXES);
    await win.host.eval(`document.querySelector(${JSON.stringify(FOLDER_SECTION)}).scrollIntoView({ block: "center" }); ${AT_REST} return true;`);
    await win.host.snapshot(screenshotPath("webkit-settings.png"));
  });

  test("Ctrl+K, \"запись\", Enter starts a recording shown in the record view; Ctrl+R stops it; its files lie in the folder", async () => {
    const from = win.host.marks().length;
    keys("ctrl+k");
    await waitInPage(win.host, `document.activeElement === document.querySelector(${JSON.stringify(PALETTE_INPUT)})`, 10_000, "the palette's field focused");
    await win.x.paste("запись");
    await waitInPage(win.host, `document.querySelector(${JSON.stringify(PALETTE_INPUT)}).value === "запись"`, 20_000, "the query typed");
    const labels = await win.host.eval<string[]>(`return [...document.querySelectorAll(".command-palette-option .command-palette-label")].map((e) => e.textContent);`);
    assert.deepEqual(labels.slice(0, 2), ["Начать запись", "Перейти к записи"]);

    // Drawn as Chromium draws the palette with the same query over the same settings.
    const answers = await win.host.eval<Record<string, Answer>>(SAME_STATE);
    const inWebKit = await win.host.eval<BoxesRead>(readBoxes(PALETTE_BOXES));
    await win.host.snapshot(screenshotPath("webkit-palette.png"));
    const inChromium = await chromiumBoxes(chromium, answers, viewport, async (page) => {
      await page.keyboard.press("Alt+3");
      await page.locator(`[data-view="settings"] ${FOLDER_SECTION} .settings-free`).waitFor();
      await page.keyboard.press("Control+K");
      await page.locator(PALETTE_INPUT).fill("запись");
    }, PALETTE_BOXES);
    compareBoxes(inWebKit, inChromium, PALETTE_BOXES);

    keys("Return");
    await waitInPage(win.host, `document.querySelector('[data-view="record"] .record-button.is-recording:not(.is-busy)')`, 30_000, "recording in the record view");
    let s = await state();
    assert.deepEqual([s.dialog, s.view, s.loaded], [0, "record", true]);
    const started = s.recording;
    assert.notEqual(started, null);
    assert.ok(await win.host.eval(`return !!document.querySelector(".app-header .recording-timer");`), "the header's timer");
    await sleep(2_000);

    keys("ctrl+r");
    await waitInPage(win.host, `!document.querySelector(".record-button.is-recording, .record-button.is-busy")`, 30_000, "stopped");
    s = await state();
    assert.deepEqual([s.recording, s.view, s.loaded], [null, "record", true]);
    const calls = callsSince(win.host, from, ["start_recording", "stop_recording"]);
    assert.deepEqual(calls, ["start_recording", "stop_recording"]);

    const [row] = sqliteRows<{ id: number; mic_path: string }>(win.db, "SELECT id, mic_path FROM recordings ORDER BY id DESC LIMIT 1");
    assert.ok(row, "a row for the recording");
    assert.equal(row.id, started);
    assert.ok(row.mic_path.startsWith(folder + path.sep), `${row.mic_path} in ${folder}`);
    assert.ok(existsSync(row.mic_path), `${row.mic_path} written`);
  });

  test("Alt+2 opens the library; with the palette open Ctrl+R changes nothing, Escape closes it; \"По умолчанию\" restores the default", async () => {
    keys("alt+2");
    await waitInPage(win.host, `document.querySelector('[data-view="library"]')`, 10_000, "the library");

    const from = win.host.marks().length;
    keys("ctrl+k");
    await waitInPage(win.host, `document.activeElement === document.querySelector(${JSON.stringify(PALETTE_INPUT)})`, 10_000, "the palette's field focused");
    keys("ctrl+r");
    await sleep(1_000);
    let s = await state();
    assert.deepEqual([s.dialog, s.view, s.recording, s.loaded], [1, "library", null, true], "Ctrl+R with the palette open");
    assert.deepEqual(callsSince(win.host, from, ["start_recording", "stop_recording"]), []);
    keys("Escape");
    await waitInPage(win.host, `document.querySelectorAll('[role="dialog"]').length === 0`, 10_000, "the palette closed");
    s = await state();
    assert.deepEqual([s.view, s.recording], ["library", null]);

    keys("alt+3");
    await waitInPage(win.host, `document.querySelector('[data-view="settings"] ${DEFAULT_FOLDER}:not(:disabled)')`, 30_000, "the own folder loaded");
    await clickInPageScrolled(win, DEFAULT_FOLDER);
    await toast("Папка сброшена на стандартную");
    await waitInPage(win.host, `${FREE_LINE}.endsWith(" · стандартная папка")`, 10_000, "стандартная папка");
    const info = await win.host.eval<{ path: string; default_path: string; is_default: boolean }>(`return await window.__TEST__.bridge.getRecordingsDir();`);
    assert.deepEqual([info.path, info.is_default], [info.default_path, true]);
    assert.ok(info.path.startsWith(win.home + path.sep), `${info.path} in the data folder`);
    assert.equal(await win.host.eval(`return document.querySelector(${JSON.stringify(FOLDER_INPUT)}).value;`), info.path);
  });
});
