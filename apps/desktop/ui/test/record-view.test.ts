// The record view in Chromium against the stand-in shell, mounted alone with the properties the
// application frame hands it (test/support/record-mount.tsx) and page.clock driving every timer and
// animation frame: the three capture switches, the thumbnail limit, frames, the meter, the
// microphone choice, the lesson toggle, the title, the status, the record button and hostile texts.
// The view inside the frame, and its screenshots, are in record-frame.test.ts.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { openPage, sharedChromium, type OpenPage } from "./support/chromium";
import type { RecordViewProps } from "../src/views/record/RecordView";
import type { Answer } from "./support/standin";
import { recording as libraryRecording } from "./support/library";
import type { Recording } from "../src/bridge/records";
import type {} from "./support/record-mount";
import { recordMountScript } from "./support/record-mount-build";

const chromium = sharedChromium();

type Data = Partial<Omit<RecordViewProps, `on${string}`>>;

// The page's own frame stays unmounted (its root element is hidden from it), so only the mounted
// view talks to the stand-in.
const HIDE_APP_ROOT = `{
  const byId = Document.prototype.getElementById;
  Document.prototype.getElementById = function (id) { return id === "root" ? null : byId.call(this, id); };
}`;

interface RecordPage extends OpenPage {
  calls(...names: string[]): Promise<{ name: string; args: unknown }[]>;
  clearCalls(): Promise<void>;
  set(data: Data): Promise<void>;
  run(ms: number): Promise<void>;
}

async function openRecord(
  data: Data,
  options: {
    answers?: Record<string, Answer>;
    outsideShell?: boolean;
    reducedMotion?: boolean;
    dark?: boolean;
    viewport?: { width: number; height: number };
  } = {},
): Promise<RecordPage> {
  const theme = `localStorage.setItem("ostrel-theme", ${JSON.stringify(options.dark === false ? "light" : "dark")});`;
  const opened = await openPage(chromium, {
    clock: true,
    standIn: options.outsideShell ? false : { answers: options.answers ?? {} },
    initScript: HIDE_APP_ROOT + theme,
    viewport: options.viewport,
  });
  const { page } = opened;
  if (options.reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
  await page.addScriptTag({ content: await recordMountScript() });
  await page.evaluate((d) => window.__RECORD__.mount(d), data);
  await page.clock.runFor(1);
  return {
    ...opened,
    calls: (...names) =>
      page.evaluate(
        (wanted) =>
          window.__STANDIN__!.calls.filter((c) => wanted.length === 0 || wanted.includes(c.name)).map((c) => ({ name: c.name, args: c.args })),
        names,
      ),
    clearCalls: () => page.evaluate(() => void (window.__STANDIN__!.calls.length = 0)),
    set: async (d) => {
      await page.evaluate((next) => window.__RECORD__.set(next), d);
      await page.clock.runFor(1);
    },
    run: (ms) => page.clock.runFor(ms),
  };
}

async function withRecord(data: Data, options: Parameters<typeof openRecord>[1], body: (r: RecordPage) => Promise<void>) {
  const r = await openRecord(data, options);
  try {
    await body(r);
  } finally {
    await r.close();
  }
}

const source = (id: string, kind = "screen", label = `Экран ${id}`) => ({ id, kind, label, width: 1920, height: 1080 });
const SCREENS = [source("s1"), source("s2"), source("s3"), source("s4")];
const CAPTURE_CALLS = ["start_preview", "stop_preview", "set_recording_preview_enabled", "start_mic_level", "stop_mic_level"];

const emit = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => window.__STANDIN__!.emit(n as string, p), [name, payload] as const);
const text = (page: Page, selector: string) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const exists = (page: Page, selector: string) => page.evaluate((s) => document.querySelector(s) !== null, selector);

// The newest recording the frame hands the view: a finished screen recording.
const recording = (over: Partial<Recording> = {}) =>
  libraryRecording(7, {
    duration_ms: 60000, status: "finalized", window_title: "Планёрка", mic_path: "/r/7/mic.ogg", sys_path: "/r/7/sys.ogg",
    capture_kind: "screen", ...over,
  });

describe("capture switches", () => {
  // [case, what happens while the first start_preview is unanswered, the preview calls in the end]
  const rows: [string, Data[], string[]][] = [
    ["three source changes", [{ captureSourceId: "s2" }, { captureSourceId: "s3" }, { captureSourceId: "s4" }], ["start s1", "start s4"]],
    ["away and back to the first", [{ captureSourceId: "s2" }, { captureSourceId: "s1" }], ["start s1", "start s1"]],
    ["sound only chosen", [{ captureSourceId: "s3" }, { captureKind: "none", captureSourceId: null }], ["start s1", "stop"]],
  ];
  for (const [name, changes, expected] of rows) {
    test(`${name} during an unanswered start_preview: one more call, for the last wish`, () =>
      withRecord(
        { captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS },
        { answers: { start_preview: { value: null, delayMs: 1000 }, stop_preview: { value: null, delayMs: 1000 } } },
        async (r) => {
          for (const change of changes) await r.set(change);
          const shown = async () =>
            (await r.calls("start_preview", "stop_preview")).map((c) =>
              c.name === "stop_preview" ? "stop" : `start ${(c.args as { sourceId: string }).sourceId}`,
            );
          assert.deepEqual(await shown(), ["start s1"], "nothing overlaps the call in flight");
          await r.run(1000);
          assert.deepEqual(await shown(), expected);
          await r.run(3000);
          assert.deepEqual(await shown(), expected, "and nothing after it");
        },
      ));
  }

  // The window's focus or the page's visibility goes and comes back.
  const ways: [string, (p: Page) => Promise<unknown>, (p: Page) => Promise<unknown>][] = [
    ["the window loses the focus", (p) => p.evaluate(() => window.__STANDIN__!.setFocus(false)), (p) => p.evaluate(() => window.__STANDIN__!.setFocus(true))],
    ["the page is hidden", (p) => p.evaluate(() => window.__STANDIN__!.setVisibility("hidden")), (p) => p.evaluate(() => window.__STANDIN__!.setVisibility("visible"))],
  ];
  for (const [name, away, back] of ways) {
    test(`${name} while idle: each switch stops once, and starts again on return`, () =>
      withRecord({ captureKind: "screen", captureSourceId: "s2", captureSources: SCREENS }, {}, async (r) => {
        const sorted = async () => (await r.calls(...CAPTURE_CALLS)).map((c) => `${c.name} ${JSON.stringify(c.args ?? null)}`).sort();
        const starts = ['set_recording_preview_enabled {"enabled":true}', "start_mic_level null", 'start_preview {"sourceId":"s2"}'];
        // At mount the meter restarts once more when the microphone list arrives (on the device
        // chosen then); each channel's last call is its start.
        const lastOfEach = new Map<string, string>();
        for (const c of await r.calls(...CAPTURE_CALLS)) lastOfEach.set(c.name.replace(/^(start|stop)_/, ""), `${c.name} ${JSON.stringify(c.args ?? null)}`);
        assert.deepEqual([...lastOfEach.values()].sort(), starts, "at mount");
        await r.clearCalls();
        await away(r.page);
        await r.run(10);
        assert.deepEqual(await sorted(), ['set_recording_preview_enabled {"enabled":false}', "stop_mic_level null", "stop_preview null"]);
        await r.clearCalls();
        await away(r.page); // a second blur or hide changes nothing
        await r.run(10);
        assert.deepEqual(await sorted(), []);
        await back(r.page);
        await r.run(10);
        assert.deepEqual(await sorted(), starts);
      }));
  }

  test("leaving the view during a recording switches its frames off; coming back switches them on", () =>
    withRecord({ recording: true, captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, {}, async (r) => {
      const shown = async () => (await r.calls(...CAPTURE_CALLS)).map((c) => `${c.name} ${JSON.stringify(c.args ?? null)}`);
      assert.deepEqual(await shown(), ['set_recording_preview_enabled {"enabled":true}'], "no idle preview and no meter");
      await r.clearCalls();
      await r.page.evaluate(() => window.__RECORD__.unmount());
      await r.run(10);
      assert.deepEqual(await shown(), ['set_recording_preview_enabled {"enabled":false}'], "the idle preview was never this view's");
      await r.clearCalls();
      await r.page.evaluate(() => window.__RECORD__.mount({ ...window.__RECORD__.data() }));
      await r.run(10);
      assert.deepEqual(await shown(), ['set_recording_preview_enabled {"enabled":true}']);
    }));

  test("a recording that starts while in view gets its frames switched on, and the idle preview and meter stop", () =>
    withRecord({ captureKind: "window", captureSourceId: "w1", captureSources: [source("w1", "window")] }, {}, async (r) => {
      await r.clearCalls();
      await r.set({ recording: true });
      const shown = (await r.calls(...CAPTURE_CALLS)).map((c) => `${c.name} ${JSON.stringify(c.args ?? null)}`).sort();
      assert.deepEqual(shown, ['set_recording_preview_enabled {"enabled":true}', "stop_mic_level null", "stop_preview null"]);
    }));

  test("sound only with no sources: the scene, and no preview runs", () =>
    withRecord({ captureKind: "none", captureSourceId: null, captureSources: [] }, {}, async (r) => {
      await r.run(3000);
      assert.equal(await exists(r.page, '[data-scene="sound-only"]'), true);
      assert.equal(await r.page.locator(".sound-tile").count(), 3);
      assert.equal(await exists(r.page, ".sound-tile.is-speaking:first-child"), true);
      assert.deepEqual(await r.calls("start_preview"), []);
      assert.equal(await r.page.evaluate(() => window.__STANDIN__!.listenerCount("video-preview")), 0);
      assert.equal(await text(r.page, ".preview-placeholder"), null, "neither placeholder nor 'Превью недоступно'");
    }));
});

describe("source picker and thumbnails", () => {
  const FIVE = ["w1", "w2", "w3", "w4", "w5"].map((id) => source(id, "window", `Окно ${id}`));
  const answers = (thumb: Answer = { value: "AAAA", delayMs: 1000 }) => ({
    list_capture_sources: { value: [...SCREENS, ...FIVE] },
    capture_thumbnail: thumb,
  });
  const thumbCalls = async (r: RecordPage) => (await r.calls("capture_thumbnail")).map((c) => (c.args as { sourceId: string }).sourceId);
  const openWindows = (r: RecordPage) => r.page.getByRole("button", { name: "Окно" }).click();

  test("five sources: four thumbnails at once, the fifth when a slot frees, each shown once loaded", () =>
    withRecord({ captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, { answers: answers() }, async (r) => {
      await openWindows(r);
      await r.run(1);
      assert.equal((await r.calls("list_capture_sources")).length, 1, "the list is listed again at opening");
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4"]);
      assert.equal(await r.page.locator('.picker-source [data-state="loading"]').count(), 5);
      await r.run(998);
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4"]);
      await r.run(20);
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4", "w5"]);
      assert.deepEqual((await r.calls("capture_thumbnail"))[4].args, { sourceId: "w5", maxW: 256 });
      assert.equal(await r.page.locator("img.source-thumbnail").count(), 4);
      await r.run(1020);
      assert.equal(await r.page.locator("img.source-thumbnail").count(), 5);
      assert.equal(await r.page.locator("img.source-thumbnail").first().getAttribute("src"), "data:image/jpeg;base64,AAAA");
      assert.equal(await text(r.page, '.picker-source[data-source-id="w1"] .picker-source-size'), "1920×1080");
    }));

  test("closing the list calls none of the waiting; reopening at once asks every thumbnail again within the page's four", () =>
    withRecord({ captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, { answers: answers() }, async (r) => {
      await openWindows(r);
      await r.run(1);
      await openWindows(r); // the same button closes it
      await r.run(2000);
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4"], "no call for w5");
      await r.clearCalls();

      await openWindows(r);
      await r.run(1);
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4"], "every thumbnail again");
      await r.page.mouse.click(5, 5); // a press outside the picker closes the list
      await r.run(1);
      assert.equal(await exists(r.page, ".picker-list"), false);
      await openWindows(r);
      await r.run(1);
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4"], "the four slots are still held by the closed list");
      await r.run(1000);
      assert.deepEqual(await thumbCalls(r), ["w1", "w2", "w3", "w4", "w1", "w2", "w3", "w4"], "the freed slots pass to the new list");
      assert.equal(await r.page.locator("img.source-thumbnail").count(), 0, "late results of the closed list are dropped");
      await r.run(1020);
      assert.equal((await thumbCalls(r)).length, 9);
      assert.equal(await r.page.locator("img.source-thumbnail").count(), 4);
    }));

  test("a failed thumbnail shows the kind's icon; choosing a source closes the list", () =>
    withRecord(
      { captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS },
      { answers: answers({ error: "thumbnail capture timed out" }) },
      async (r) => {
        await openWindows(r);
        await r.run(20);
        assert.equal(await r.page.locator('.picker-source [data-state="failed"] svg[data-kind="window"]').count(), 5);
        await r.page.locator('.picker-source[data-source-id="w3"]').click();
        await r.run(1);
        assert.equal(await exists(r.page, ".picker-list"), false);
        const actions = await r.page.evaluate(() => window.__RECORD__.actions.filter((a) => a.name === "select"));
        assert.deepEqual(actions, [{ name: "select", args: ["window", "w3"] }]);
      },
    ));

  test("a failed listing keeps the known sources with loading boxes and asks no thumbnail; an empty kind says so", () =>
    withRecord(
      { captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS },
      { answers: { list_capture_sources: { error: "x11: no display" } } },
      async (r) => {
        await r.page.getByRole("button", { name: "Экран" }).click();
        await r.run(50);
        assert.equal(await r.page.locator('.picker-source [data-state="loading"]').count(), 4);
        assert.deepEqual(await r.calls("capture_thumbnail"), []);
        assert.equal(await exists(r.page, '.picker-source.is-active[data-source-id="s1"]'), true);
        await openWindows(r);
        await r.run(1);
        assert.equal(await text(r.page, ".picker-list"), "Источники не найдены");
        await r.page.getByRole("button", { name: "Только звук" }).click();
        await r.run(1);
        assert.equal(await exists(r.page, ".picker-list"), false);
        const selects = await r.page.evaluate(() => window.__RECORD__.actions.filter((a) => a.name === "select"));
        assert.deepEqual(selects, [{ name: "select", args: ["none", null] }]);
      },
    ));
});

describe("preview frames", () => {
  const frame = (width = 1280, height = 720, jpeg_b64 = "QUJD") => ({ jpeg_b64, width, height });
  const shownSrc = (p: Page) => p.evaluate(() => (document.querySelector("img.preview-frame") as HTMLImageElement | null)?.getAttribute("src") ?? null);

  test("the newest frame once per display frame; frames older than 3 s raise the badge, the next clears it", () =>
    withRecord({ recording: true, captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, {}, async (r) => {
      assert.equal(await text(r.page, ".preview-placeholder-note"), "Предпросмотр появится с первым кадром записи");
      await emit(r.page, "video-preview", frame(1280, 720, "MQ=="));
      await emit(r.page, "video-preview", frame(1280, 720, "Mg=="));
      await r.run(20);
      assert.equal(await shownSrc(r.page), "data:image/jpeg;base64,Mg==");
      assert.equal(await exists(r.page, ".preview-placeholder"), false);
      await r.run(3000);
      assert.equal(await exists(r.page, ".preview-slow-badge"), false, "3 s is not yet slow");
      await r.run(1000);
      assert.equal(await text(r.page, ".preview-slow-badge"), "Кадры идут редко");
      await emit(r.page, "video-preview", frame(1280, 720, "Mw=="));
      await r.run(20);
      assert.equal(await exists(r.page, ".preview-slow-badge"), false);
      assert.equal(await shownSrc(r.page), "data:image/jpeg;base64,Mw==");
    }));

  test("frames are dropped while the window lacks the focus; the badge waits for the view to be seen", () =>
    withRecord({ recording: true, captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, {}, async (r) => {
      await emit(r.page, "video-preview", frame());
      await r.run(20);
      await r.page.evaluate(() => window.__STANDIN__!.setFocus(false));
      await emit(r.page, "video-preview", frame(1280, 720, "TEFURQ=="));
      await r.run(5000);
      assert.equal(await shownSrc(r.page), "data:image/jpeg;base64,QUJD");
      assert.equal(await exists(r.page, ".preview-slow-badge"), false, "not checked while away");
      await r.page.evaluate(() => window.__STANDIN__!.setFocus(true));
      await r.run(1000);
      assert.equal(await exists(r.page, ".preview-slow-badge"), true, "back after more than 3 s: the badge until a new frame");
    }));

  test("the box follows the frame's aspect ratio only on a change of 0.01 or more", () =>
    withRecord({ captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, {}, async (r) => {
      const ratio = async () =>
        Number((await r.page.evaluate(() => (document.querySelector(".preview-content") as HTMLElement).style.aspectRatio)).split("/")[0]).toFixed(4);
      assert.equal(await ratio(), (16 / 9).toFixed(4));
      for (const [w, h, expected] of [
        [800, 600, (800 / 600).toFixed(4)],
        [804, 600, (800 / 600).toFixed(4)],
        [808, 600, (808 / 600).toFixed(4)],
        [0, 0, (808 / 600).toFixed(4)],
      ] as const) {
        await emit(r.page, "video-preview", frame(w, h));
        await r.run(20);
        assert.equal(await ratio(), expected, `${w}×${h}`);
      }
      await r.set({ captureKind: "none", captureSourceId: null });
      await r.set({ captureKind: "screen", captureSourceId: "s2" });
      assert.equal(await shownSrc(r.page), null, "leaving the condition clears the frame");
    }));

  // [case, start_preview's answer]
  const idle: [string, Answer][] = [
    ["no frames come", { value: null }],
    ["the saved source is gone and start_preview fails", { error: "источник не найден" }],
  ];
  for (const [name, answer] of idle) {
    test(`${name}: a pulsing placeholder, then "Превью недоступно" at 2 s`, () =>
      withRecord({ captureKind: "window", captureSourceId: "w9", captureSources: [] }, { answers: { start_preview: answer } }, async (r) => {
        await r.run(1997);
        assert.equal(await exists(r.page, '.preview-placeholder[data-state="waiting"]'), true);
        await r.run(2);
        assert.equal(await text(r.page, ".preview-placeholder-note"), "Превью недоступно");
        await r.set({ captureSourceId: "w8" });
        assert.equal(await exists(r.page, '.preview-placeholder[data-state="waiting"]'), true, "a new source waits again");
      }));
  }

  test("screen with no source chosen: the pulsing placeholder and no preview", () =>
    withRecord({ captureKind: "screen", captureSourceId: null, captureSources: [] }, {}, async (r) => {
      await r.run(5000);
      assert.equal(await exists(r.page, '.preview-placeholder[data-state="waiting"]'), true);
      assert.deepEqual(await r.calls("start_preview"), []);
    }));
});

describe("microphone", () => {
  const meter = (p: Page) =>
    p.evaluate(() => {
      const m = document.querySelector('[role="meter"]')!;
      const bar = m.firstElementChild as HTMLElement;
      return {
        value: m.getAttribute("aria-valuenow"),
        width: bar.style.width,
        color: bar.style.background,
        caption: document.querySelector(".mic-meter-caption")!.textContent,
      };
    });
  const MIXED = "color-mix(in oklab, var(--primary) 75%, var(--ember))";
  const LOUD = "var(--primary)";

  // [levels sent in a row, the value shown after each, caption and colour after the last]
  const rows: [number[], number[], string, string][] = [
    [[0.5, 0, 0, 0], [99, 83, 69, 58], "Слышу вас", MIXED],
    [[0.0037], [9], "Слышу вас", MIXED],
    [[0.001], [4], "Скажите что-нибудь", MIXED],
    [[0.37], [85], "Слышу вас", MIXED],
    [[0.38], [86], "Слышу вас", LOUD],
    [[0.51], [100], "Слышу вас", LOUD],
    [[3], [100], "Слышу вас", LOUD],
  ];
  test("the meter's smoothing, value, colour and caption", () =>
    withRecord({ captureKind: "none" }, {}, async (r) => {
      const start = await meter(r.page);
      assert.deepEqual(start, { value: "0", width: "0%", color: MIXED, caption: "Скажите что-нибудь" });
      for (const [levels, shown, caption, color] of rows) {
        // A lost focus resets the meter, so each row starts from 0.
        await r.page.evaluate(() => window.__STANDIN__!.setFocus(false));
        await r.page.evaluate(() => window.__STANDIN__!.setFocus(true));
        const seen: number[] = [];
        for (const level of levels) {
          await emit(r.page, "mic-level", { level });
          seen.push(Number((await meter(r.page)).value));
        }
        assert.deepEqual(seen, shown, `levels ${levels.join(", ")}`);
        const last = await meter(r.page);
        assert.equal(last.width, `${shown.at(-1)}%`);
        assert.equal(last.caption, caption);
        assert.equal(last.color, color, `levels ${levels.join(", ")}`);
      }
      await r.page.evaluate(() => window.__STANDIN__!.setFocus(false));
      await emit(r.page, "mic-level", { level: 0.5 });
      assert.equal((await meter(r.page)).value, "0", "no level is used while the window lacks the focus");
    }));

  const devices = [
    { id: "usb", name: "USB-микрофон", is_default: false },
    { id: "builtin", name: "Встроенный", is_default: true },
  ];
  // [case, list, saved id, selected, set_mic_device arguments sent]
  const choices: [string, Answer, Answer, string | null, unknown[]][] = [
    ["the saved microphone is plugged in", { value: devices }, { value: "usb" }, "usb", []],
    ["the saved microphone is unplugged", { value: devices }, { value: "gone" }, "builtin", [{ deviceId: "builtin" }]],
    ["unplugged and no default: the first", { value: [devices[0]] }, { value: "gone" }, "usb", [{ deviceId: "usb" }]],
    ["no microphone saved: the default, nothing stored", { value: devices }, { value: null }, "builtin", []],
    ["the list fails", { error: "pulse: connection refused" }, { value: "usb" }, null, []],
  ];
  for (const [name, list, saved, selected, stored] of choices) {
    test(`microphone choice: ${name}`, () =>
      withRecord({ captureKind: "none" }, { answers: { list_audio_devices: list, get_mic_device: saved } }, async (r) => {
        const select = r.page.getByRole("combobox", { name: "Микрофон" });
        if (selected === null) {
          assert.equal(await select.isDisabled(), true);
          assert.deepEqual(await select.locator("option").allTextContents(), ["Нет устройств"]);
        } else {
          assert.equal(await select.inputValue(), selected);
        }
        assert.deepEqual((await r.calls("set_mic_device")).map((c) => c.args), stored);
      }));
  }

  test("choosing a microphone stores it, selects it even when storing fails, and restarts the meter", () =>
    withRecord(
      { captureKind: "none" },
      { answers: { list_audio_devices: { value: devices }, get_mic_device: { value: null }, set_mic_device: { error: "нет такого устройства" } } },
      async (r) => {
        assert.deepEqual(await r.page.getByRole("combobox", { name: "Микрофон" }).locator("option").allTextContents(), ["USB-микрофон", "Встроенный (по умолчанию)"]);
        await r.clearCalls();
        await r.page.getByRole("combobox", { name: "Микрофон" }).selectOption("usb");
        await r.run(1);
        assert.equal(await r.page.getByRole("combobox", { name: "Микрофон" }).inputValue(), "usb");
        const shown = (await r.calls("set_mic_device", "start_mic_level", "stop_mic_level")).map((c) => c.name);
        assert.deepEqual(shown, ["set_mic_device", "stop_mic_level", "start_mic_level"]);
      },
    ));
});

describe("lesson, title and status", () => {
  // [case, set_lesson_mode's answer, pressed after the click settles]
  const lessons: [string, Answer, boolean][] = [
    ["stored", { value: null, delayMs: 100 }, true],
    ["failing", { error: "database is locked", delayMs: 100 }, false],
  ];
  for (const [name, answer, after] of lessons) {
    test(`the lesson toggle flips at once and, ${name}, ends ${after ? "on" : "off"}`, () =>
      withRecord({ captureKind: "none" }, { answers: { set_lesson_mode: answer } }, async (r) => {
        const toggle = r.page.getByRole("button", { name: "Урок английского" });
        assert.equal(await toggle.getAttribute("title"), "Разбирать запись как урок английского");
        assert.equal(await toggle.getAttribute("aria-pressed"), "false");
        await toggle.click();
        assert.equal(await toggle.getAttribute("aria-pressed"), "true");
        await r.run(100);
        assert.equal(await toggle.getAttribute("aria-pressed"), String(after));
        assert.deepEqual((await r.calls("set_lesson_mode")).map((c) => c.args), [{ on: true }]);
        await r.set({ recording: true });
        assert.equal(await toggle.isDisabled(), true, "disabled while recording");
      }));
  }

  test("the stored lesson mode shows at mount", () =>
    withRecord({ captureKind: "none" }, { answers: { get_lesson_mode: { value: true } } }, async (r) => {
      assert.equal(await r.page.getByRole("button", { name: "Урок английского" }).getAttribute("aria-pressed"), "true");
    }));

  test("the call title takes at most 200 characters and goes to the frame", () =>
    withRecord({ captureKind: "none" }, {}, async (r) => {
      const input = r.page.getByLabel("Название созвона");
      assert.match((await input.getAttribute("placeholder")) ?? "", /^Напр\. .+ · .+/);
      await input.fill("Ж".repeat(250));
      assert.equal((await input.inputValue()).length, 200);
      const last = await r.page.evaluate(() => window.__RECORD__.actions.filter((a) => a.name === "title").at(-1));
      assert.equal((last!.args[0] as string).length, 200);
    }));

  // [case, properties, the preview's title]
  const titles: [string, Data, string][] = [
    ["idle with a title", { callTitle: "  Планёрка  " }, "Планёрка"],
    ["idle without one", { callTitle: "   " }, "Назови созвон перед записью"],
    ["recording with a title", { recording: true, callTitle: " Созвон " }, "Созвон"],
    ["recording without one: the source", { recording: true, callTitle: "" }, "Экран s2"],
    ["recording sound only", { recording: true, captureKind: "none", captureSourceId: null }, "Только звук"],
    ["recording a source no longer listed", { recording: true, captureSourceId: "gone" }, "Экран"],
  ];
  test("the preview title", () =>
    withRecord({ captureKind: "screen", captureSourceId: "s2", captureSources: SCREENS }, {}, async (r) => {
      for (const [name, data, expected] of titles) {
        await r.set({ recording: false, callTitle: "", captureKind: "screen", captureSourceId: "s2", ...data });
        assert.equal(await text(r.page, ".preview-title"), expected, name);
      }
    }));

  // [case, properties, status text, detail, tooltip, button]
  type StatusRow = [string, Data, string, string | null, string | null, string | null];
  const AFTER = "Транскрипт и отчёт появятся после обработки записи";
  const statuses: StatusRow[] = [
    ["progress first", { latestRecording: recording({ status: "ready" }) as never, latestProgress: { stage: "reporting", percent: 40 } }, "Пишу отчёт… 40%", null, null, null],
    ["processing", { latestRecording: recording({ status: "analyzing" }) as never }, "Обрабатываю запись…", null, null, null],
    ["ready", { latestRecording: recording({ status: "ready" }) as never }, "Отчёт готов", null, null, "Открыть отчёт"],
    ["error with a text", { latestRecording: recording({ status: "error", analysis_error: "openai: 429" }) as never }, "Ошибка обработки", null, "openai: 429", "Переобработать"],
    ["error without one", { latestRecording: recording({ status: "error", analysis_error: "" }) as never }, AFTER, null, null, "Обработать"],
    ["finalized", { latestRecording: recording({ status: "finalized" }) as never }, AFTER, null, null, "Обработать"],
    ["rejected", { latestRecording: recording({ status: "rejected" }) as never }, AFTER, null, null, null],
    ["no recording yet", { latestRecording: null }, "Нажми запись — или Ctrl+R", AFTER, null, null],
    ["recording", { recording: true, latestRecording: recording({ status: "ready" }) as never }, "Идёт запись двух дорожек", AFTER, null, null],
  ];
  test("the newest recording's status", () =>
    withRecord({ captureKind: "none" }, {}, async (r) => {
      for (const [name, data, status, detail, tooltip, button] of statuses) {
        await r.set({ recording: false, latestProgress: null, ...data });
        const shown = await r.page.evaluate(() => ({
          status: document.querySelector(".record-status .status-text")?.textContent ?? null,
          detail: document.querySelector(".record-status .status-detail")?.textContent ?? null,
          tooltip: document.querySelector(".record-status .status-text")?.getAttribute("title") ?? null,
          button: document.querySelector(".record-status button")?.textContent ?? null,
          dot: document.querySelector(".record-status .status-dot")?.className ?? null,
        }));
        assert.deepEqual({ ...shown, dot: undefined }, { status, detail, tooltip, button, dot: undefined }, name);
        const dot = name === "recording" ? "primary" : name === "progress first" || name === "processing" ? "sky" : null;
        assert.equal(shown.dot?.match(/is-(\w+)/)?.[1] ?? null, dot, `${name}: the dot`);
      }
      await r.set({ recording: false, latestRecording: recording({ status: "ready" }) as never });
      await r.page.getByRole("button", { name: "Открыть отчёт" }).click();
      await r.set({ latestRecording: recording({ status: "finalized" }) as never });
      await r.page.getByRole("button", { name: "Обработать" }).click();
      const acts = await r.page.evaluate(() => window.__RECORD__.actions.filter((a) => a.name === "report" || a.name === "process"));
      assert.deepEqual(acts, [{ name: "report", args: [7] }, { name: "process", args: [7] }]);
    }));

  test("while recording the title, picker and microphone are gone", () =>
    withRecord({ recording: true, captureKind: "screen", captureSourceId: "s1", captureSources: SCREENS }, {}, async (r) => {
      for (const selector of [".call-title", ".capture-picker", ".mic-panel"]) assert.equal(await exists(r.page, selector), false, selector);
      assert.deepEqual(await r.calls("start_mic_level", "list_capture_sources"), []);
    }));
});

describe("record button", () => {
  // [recording, transition, label, busy]
  const rows: [boolean, "starting" | "stopping" | null, string, boolean][] = [
    [false, null, "Записать", false],
    [false, "starting", "Запускаю…", true],
    [true, null, "Остановить", false],
    [true, "stopping", "Сохраняю…", true],
  ];
  test("labels and busy state", () =>
    withRecord({ captureKind: "none" }, {}, async (r) => {
      for (const [isRecording, transition, label, busy] of rows) {
        await r.set({ recording: isRecording, recordingTransition: transition });
        const button = r.page.locator(".record-button");
        const shown = await button.evaluate((b: HTMLButtonElement) => ({
          name: b.getAttribute("aria-label"),
          text: b.querySelector(".record-button-label")!.textContent,
          disabled: b.disabled,
          busy: b.getAttribute("aria-busy"),
          pending: b.querySelector(".pending-mark") !== null,
          cursor: getComputedStyle(b).cursor,
          recordingClass: b.classList.contains("is-recording"),
        }));
        assert.deepEqual(
          shown,
          { name: label, text: label, disabled: busy, busy: String(busy), pending: busy, cursor: busy ? "wait" : "pointer", recordingClass: isRecording },
          label,
        );
      }
      await r.set({ recording: false, recordingTransition: null });
      await r.page.getByRole("button", { name: "Записать" }).click();
      await r.set({ recordingTransition: "starting" });
      await r.page.getByRole("button", { name: "Запускаю…" }).click({ force: true });
      const toggles = await r.page.evaluate(() => window.__RECORD__.actions.filter((a) => a.name === "toggle").length);
      assert.equal(toggles, 1, "a busy button does nothing");
    }));

  // [case, reduced motion, transition, pointer offset from the centre, pulled]
  const pulls: [string, boolean, "starting" | null, [number, number], boolean][] = [
    ["near the button", false, null, [60, 0], true],
    ["140 px away", false, null, [140, 0], false],
    ["reduced motion", true, null, [60, 0], false],
    ["busy", false, "starting", [60, 0], false],
  ];
  for (const [name, reduced, transition, [dx, dy], pulled] of pulls) {
    test(`magnetic pull: ${name} ${pulled ? "pulls" : "leaves it at rest"}`, () =>
      withRecord({ captureKind: "none", recordingTransition: transition }, { reducedMotion: reduced }, async (r) => {
        const button = r.page.locator(".record-button");
        assert.equal(
          await button.evaluate((b) => b.style.transition),
          "transform 0.25s cubic-bezier(0.34, 1.56, 0.64, 1), background-color 0.3s",
        );
        const box = (await button.boundingBox())!;
        const cx = box.x + box.width / 2;
        const cy = box.y + box.height / 2;
        await r.page.mouse.move(cx + dx + 30, cy + dy);
        await r.page.mouse.move(cx + dx, cy + dy);
        await r.run(40);
        const transform = await button.evaluate((b) => b.style.transform);
        if (!pulled) {
          assert.equal(transform, "");
          return;
        }
        const strength = (1 - dx / 140) * 0.35;
        const moved = transform.match(/^translate\((-?[\d.]+)px, (-?[\d.]+)px\)$/);
        assert.ok(moved, transform);
        assert.ok(Math.abs(Number(moved[1]) - dx * strength) < 0.01 && Math.abs(Number(moved[2]) - dy * strength) < 0.01, transform);
        await r.page.mouse.move(cx + 400, cy);
        await r.run(40);
        assert.equal(await button.evaluate((b) => b.style.transform), "", "far away it returns to rest");
      }));
  }
});

describe("outside the shell and hostile texts", () => {
  test("outside the shell the picker is dimmed and ignores the pointer, the microphone and lesson controls are disabled", () =>
    withRecord({ captureKind: "screen", captureSourceId: null, capturesAvailable: false }, { outsideShell: true }, async (r) => {
      const shown = await r.page.evaluate(() => ({
        picker: getComputedStyle(document.querySelector(".capture-picker")!).pointerEvents,
        dimmed: Number(getComputedStyle(document.querySelector(".capture-picker")!).opacity) < 1,
        mic: (document.querySelector(".mic-select") as HTMLSelectElement).disabled,
        micDimmed: Number(getComputedStyle(document.querySelector(".mic-panel")!).opacity) < 1,
        lesson: (document.querySelector(".lesson-toggle") as HTMLButtonElement).disabled,
        options: [...document.querySelectorAll(".mic-select option")].map((o) => o.textContent),
      }));
      assert.deepEqual(shown, { picker: "none", dimmed: true, mic: true, micDimmed: true, lesson: true, options: ["Нет устройств"] });
      await r.page.getByRole("button", { name: "Окно" }).click({ force: true });
      await r.run(10);
      assert.equal(await exists(r.page, ".picker-list"), false);
    }));


  test("markup in source labels, an analysis error and the call title shows literally", () =>
    withRecord(
      {
        captureKind: "window",
        captureSourceId: "w1",
        callTitle: "<img src=x onerror=window.__pwned=1>",
        latestRecording: recording({ status: "error", analysis_error: "<img src=x onerror=window.__pwned=2>" }) as never,
      },
      { answers: { list_capture_sources: { value: [source("w1", "window", "<img src=x onerror=window.__pwned=3>")] } } },
      async (r) => {
        await r.page.getByRole("button", { name: "Окно" }).click();
        await r.run(50);
        assert.equal(await text(r.page, ".preview-title"), "<img src=x onerror=window.__pwned=1>");
        assert.equal(await text(r.page, ".picker-source-label"), "<img src=x onerror=window.__pwned=3>");
        assert.equal(await r.page.locator(".record-status .status-text").getAttribute("title"), "<img src=x onerror=window.__pwned=2>");
        assert.equal(await r.page.locator('img[src="x"]').count(), 0);
        assert.equal(await r.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned ?? null), null);
      },
    ));
});
