// The bridge in Chromium against the stand-in shell: each wrapper's command, the argument object it
// sends (none without arguments) and what it resolves to; the outside-shell failure; the path
// conversion; the subscribing pattern.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { commandTable, fixtureAnswers, openPage, sharedChromium } from "./support/chromium";
import type { CallRecord } from "./support/standin";

const chromium = sharedChromium();

const fixtures = fixtureAnswers();
const fixture = (name: string) => fixtures[name]?.value ?? null;

const ai = fixture("get_ai_settings");
const tg = fixture("get_tg_notify_settings");
const profile = { display_name: "Аня", bio: null, accent: "sky", avatar_b64: null, clear_avatar: false };

// [method, call arguments, command, argument object sent (undefined: none), resolved value]
type Row = [string, unknown[], string, Record<string, unknown> | undefined, unknown];
const rows: Row[] = [
  ["startRecording", [{ kind: "screen", source_id: "screen:0", title: "Созвон" }], "start_recording",
    { capture: { kind: "screen", source_id: "screen:0", title: "Созвон" } }, fixture("start_recording")],
  ["stopRecording", [], "stop_recording", undefined, null],
  ["recordingState", [], "recording_state", undefined, fixture("recording_state")],
  ["listCaptureSources", [], "list_capture_sources", undefined, fixture("list_capture_sources")],
  ["getDefaultCapture", [], "get_default_capture", undefined, fixture("get_default_capture")],
  ["setDefaultCapture", ["window", "0x3a00007"], "set_default_capture", { kind: "window", sourceId: "0x3a00007" }, null],
  ["listAudioDevices", [], "list_audio_devices", undefined, fixture("list_audio_devices")],
  ["getMicDevice", [], "get_mic_device", undefined, fixture("get_mic_device")],
  ["setMicDevice", [null], "set_mic_device", { deviceId: null }, null],
  ["startMicLevel", [], "start_mic_level", undefined, null],
  ["stopMicLevel", [], "stop_mic_level", undefined, null],
  ["getLessonMode", [], "get_lesson_mode", undefined, false],
  ["setLessonMode", [true], "set_lesson_mode", { on: true }, null],
  ["captureThumbnail", ["0x3a00007", 256], "capture_thumbnail", { sourceId: "0x3a00007", maxW: 256 },
    "data:image/jpeg;base64," + fixture("capture_thumbnail")],
  ["startPreview", ["screen:0"], "start_preview", { sourceId: "screen:0" }, null],
  ["stopPreview", [], "stop_preview", undefined, null],
  ["setRecordingPreviewEnabled", [false], "set_recording_preview_enabled", { enabled: false }, null],
  ["listRecordings", [], "list_recordings", undefined, fixture("list_recordings")],
  ["revealRecording", [7], "reveal_recording", { id: 7 }, null],
  ["revealDeliverable", [7], "reveal_deliverable", { id: 7 }, null],
  ["buildDeliverable", [7], "build_deliverable", { id: 7 }, null],
  ["processRecording", [7], "process_recording", { id: 7 }, null],
  ["getAnalysis", [7], "get_analysis", { id: 7 }, fixture("get_analysis")],
  ["getRecordingWaveform", [7, "mix", 160, 1024], "get_recording_waveform", { id: 7, track: "mix", bars: 160, requestId: 1024 },
    fixture("get_recording_waveform")],
  ["cancelRecordingWaveform", [1024], "cancel_recording_waveform", { requestId: 1024 }, null],
  ["authStart", ["https://a.example"], "auth_start", { serverUrl: "https://a.example" }, fixture("auth_start")],
  ["authClaim", ["https://a.example", "n-1"], "auth_claim", { serverUrl: "https://a.example", nonce: "n-1" }, fixture("auth_claim")],
  ["authLogout", [], "auth_logout", undefined, null],
  ["getAccount", [], "get_account", undefined, fixture("get_account")],
  ["refreshAccount", [], "refresh_account", undefined, fixture("refresh_account")],
  ["updateProfile", [profile], "update_profile", { profile }, fixture("update_profile")],
  ["getAiSettings", [], "get_ai_settings", undefined, ai],
  ["setAiSettings", [ai], "set_ai_settings", { settings: ai }, null],
  ["verifyAiKeys", [], "verify_ai_keys", undefined, fixture("verify_ai_keys")],
  ["getTgNotifySettings", [], "get_tg_notify_settings", undefined, tg],
  ["setTgNotifySettings", [tg], "set_tg_notify_settings", { settings: tg }, null],
  ["getNorvaneBridgeSettings", [], "get_norvane_bridge_settings", undefined, fixture("get_norvane_bridge_settings")],
  ["setNorvaneBridgeSettings", [{ url: "https://t.example", token: "x" }], "set_norvane_bridge_settings",
    { settings: { url: "https://t.example", token: "x" } }, null],
  ["getRecordingsDir", [], "get_recordings_dir", undefined, fixture("get_recordings_dir")],
  ["setRecordingsDir", [""], "set_recordings_dir", { dir: "" }, fixture("set_recordings_dir")],
  ["sendRecordingToTg", [7, ["me", "@anna", "42"]], "send_recording_to_tg", { id: 7, chatIds: ["me", "@anna", "42"] },
    fixture("send_recording_to_tg")],
  ["listNorvaneProjects", [], "list_norvane_projects", undefined, fixture("list_norvane_projects")],
  ["pushRecordingToNorvane", [7, "p1"], "push_recording_to_norvane", { id: 7, projectId: "p1", commitmentIds: null },
    fixture("push_recording_to_norvane")],
  ["appVersion", [], "app_version", undefined, "0.1.13"],
  ["checkForUpdate", [], "check_for_update", undefined, fixture("check_for_update")],
  ["installUpdate", [], "install_update", undefined, null],
];

interface Outcome {
  value?: unknown;
  error?: string;
  calls: CallRecord[];
}

describe("wrappers against the stand-in shell", () => {
  test("the table covers 46 wrappers over 46 distinct commands, all but get_lesson_stats", () => {
    const names = new Set(rows.map((r) => r[2]));
    assert.equal(rows.length, 46);
    assert.equal(names.size, 46);
    const all = commandTable.commands.map((c) => c.name).filter((n) => !names.has(n));
    assert.deepEqual(all, ["get_lesson_stats"]);
  });

  test("each wrapper sends its command with the exact arguments and resolves with the result", async () => {
    const { page, close } = await openPage(chromium, { app: false });
    try {
      const outcomes: Outcome[] = await page.evaluate(async (rows) => {
        const out = [];
        for (const [method, args] of rows) {
          window.__STANDIN__!.calls.length = 0;
          const fn = (window.__TEST__.bridge as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method];
          try {
            out.push({ value: await fn(...args), calls: [...window.__STANDIN__!.calls] });
          } catch (e) {
            out.push({ error: String(e), calls: [...window.__STANDIN__!.calls] });
          }
        }
        return out;
      }, rows.map(([m, a]) => [m, a] as [string, unknown[]]));
      rows.forEach(([method, , command, sent, resolved], i) => {
        const o = outcomes[i];
        assert.equal(o.error, undefined, `${method}: ${o.error}`);
        assert.deepEqual(o.calls, [{ name: command, args: sent, hasArgs: sent !== undefined }], method);
        assert.deepEqual(o.value, resolved, method);
      });
    } finally {
      await close();
    }
  });

  test("startRecording trims the title and sends blank or missing titles as null", async () => {
    const { page, close } = await openPage(chromium, { app: false });
    try {
      const sent = await page.evaluate(async () => {
        const b = window.__TEST__.bridge;
        const requests = [
          { kind: "window", source_id: "0x1", title: "  Планёрка  " },
          { kind: "screen", source_id: null, title: "   " },
          { kind: "none", source_id: null, title: null },
          { kind: "none", source_id: null } as { kind: string; source_id: null; title: null },
        ];
        for (const r of requests) await b.startRecording(r);
        return window.__STANDIN__!.calls.map((c) => c.args);
      });
      assert.deepEqual(sent, [
        { capture: { kind: "window", source_id: "0x1", title: "Планёрка" } },
        { capture: { kind: "screen", source_id: null, title: null } },
        { capture: { kind: "none", source_id: null, title: null } },
        { capture: { kind: "none", source_id: null, title: null } },
      ]);
    } finally {
      await close();
    }
  });

  test("native failures pass through unchanged, including the shell's argument refusals", async () => {
    const { page, close } = await openPage(chromium, {
      app: false,
      standIn: { answers: { start_recording: { error: "already recording" } } },
    });
    try {
      const texts = await page.evaluate(async () => {
        const b = window.__TEST__.bridge;
        const invoke = window.__BRINDLE__!.core.invoke;
        const text = (p: Promise<unknown>) => p.then(() => "resolved", (e) => `${typeof e}: ${String(e)}`);
        return [
          await text(b.startRecording({ kind: "screen", source_id: null, title: null })),
          await text(b.processRecording("5" as unknown as number)),
          await text(b.getRecordingWaveform(1, "mic", 2 ** 32, 1)),
          await text(invoke("get_lesson_stats_x")),
          await text(invoke("process_recording", {})),
        ];
      });
      assert.deepEqual(texts, [
        "string: already recording",
        'string: invalid args `id` for command `process_recording`: invalid type: string "5", expected i64',
        "string: invalid args `bars` for command `get_recording_waveform`: invalid value: integer `4294967296`, expected u32",
        "string: command get_lesson_stats_x not found",
        "string: invalid args `id` for command `process_recording`: command process_recording missing required key id",
      ]);
    } finally {
      await close();
    }
  });

  test("calls are independent: a slow answer does not hold a fast one (page.clock)", async () => {
    const { page, close } = await openPage(chromium, {
      app: false,
      clock: true,
      standIn: { answers: { list_recordings: { value: [], delayMs: 5000 } } },
    });
    try {
      await page.evaluate(() => {
        const w = window as unknown as { order: string[] };
        w.order = [];
        void window.__TEST__.bridge.listRecordings().then(() => w.order.push("list"));
        void window.__TEST__.bridge.appVersion().then(() => w.order.push("version"));
      });
      await page.clock.runFor(4999);
      assert.deepEqual(await page.evaluate(() => (window as unknown as { order: string[] }).order), ["version"]);
      await page.clock.runFor(1);
      assert.deepEqual(await page.evaluate(() => (window as unknown as { order: string[] }).order), ["version", "list"]);
    } finally {
      await close();
    }
  });
});

describe("outside the shell", () => {
  test("available is false, every wrapper rejects with the message, its text reads Error: and it", async () => {
    const { page, close } = await openPage(chromium, { app: false, standIn: false });
    try {
      const result = await page.evaluate(async (methods) => {
        const t = window.__TEST__;
        const fns = t.bridge as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
        const failures = [];
        for (const m of methods) {
          try {
            await fns[m]();
            failures.push(`${m} resolved`);
          } catch (e) {
            failures.push(e instanceof Error ? e.message : `${m}: not an Error`);
          }
        }
        let thrown = "";
        try {
          t.bridge.convertFileSrc("/a.ogg");
        } catch (e) {
          thrown = String(e);
        }
        const subscription = await t.bridge.onMicLevel(() => {}).then(() => "resolved", (e) => String(e));
        let toast = "";
        await t.bridge.appVersion().catch((e) => (toast = String(e)));
        return { available: t.bridge.available(), failures, thrown, subscription, toast, message: t.shell.OUTSIDE_SHELL_MESSAGE };
      }, rows.map((r) => r[0]));
      const message = "Parlevo недоступен (браузерный режим — данные не загружены)";
      assert.equal(result.message, message);
      assert.equal(result.available, false);
      assert.deepEqual(result.failures, rows.map(() => message));
      assert.equal(result.thrown, "Error: " + message);
      assert.equal(result.subscription, "Error: " + message);
      assert.equal(result.toast, "Error: " + message);
    } finally {
      await close();
    }
  });

  test("a global object that arrives later is used from the next call on", async () => {
    const { page, close } = await openPage(chromium, { app: false, standIn: false });
    try {
      const r = await page.evaluate(async () => {
        const b = window.__TEST__.bridge;
        const before = b.available();
        window.__BRINDLE__ = {
          core: { invoke: async (name: string) => `late ${name}` },
          event: { listen: async () => () => {} },
        };
        return { before, after: b.available(), version: await b.appVersion() };
      });
      assert.deepEqual(r, { before: false, after: true, version: "late app_version" });
    } finally {
      await close();
    }
  });
});

describe("convertFileSrc", () => {
  test("uses the shell's conversion when offered, else the fallback base and one encoded component", async () => {
    const { page, close } = await openPage(chromium, { app: false });
    try {
      const r = await page.evaluate(() => {
        const b = window.__TEST__.bridge;
        const viaShell = b.convertFileSrc("/rec/a b.ogg");
        delete window.__BRINDLE__!.core.convertFileSrc;
        return { viaShell, fallback: b.convertFileSrc("C:\\Rec\\a b.ogg"), base: window.__TEST__.shell.FALLBACK_FILE_BASE };
      });
      assert.equal(r.viaShell, "http://127.0.0.1:1/standin-token/rec/a%20b.ogg");
      assert.equal(r.fallback, r.base + "C%3A%2FRec%2Fa%20b.ogg");
    } finally {
      await close();
    }
  });
});

describe("subscriptions", () => {
  test("each passes the payload alone and gives the unsubscribe function", async () => {
    const { page, close } = await openPage(chromium, { app: false });
    try {
      const r = await page.evaluate(async () => {
        const b = window.__TEST__.bridge;
        const s = window.__STANDIN__!;
        const got: [string, unknown][] = [];
        const subs = {
          "mic-level": b.onMicLevel((p) => got.push(["mic-level", p])),
          "video-preview": b.onVideoPreview((p) => got.push(["video-preview", p])),
          "analysis-progress": b.onAnalysisProgress((p) => got.push(["analysis-progress", p])),
          "analysis-done": b.onAnalysisDone((p) => got.push(["analysis-done", p])),
        };
        const undo = await Promise.all(Object.values(subs));
        s.emit("mic-level", { level: 0.5 });
        s.emit("video-preview", { jpeg_b64: "AA==", width: 2, height: 1 });
        s.emit("analysis-progress", { recording_id: 7, stage: "transcribing", percent: 25 });
        s.emit("analysis-done", { recording_id: 7, ok: false, error: "</script>\u2028" });
        undo.forEach((u) => u());
        s.emit("mic-level", { level: 1 });
        return { got, left: Object.keys(subs).map((n) => s.listenerCount(n)) };
      });
      assert.deepEqual(r.got, [
        ["mic-level", { level: 0.5 }],
        ["video-preview", { jpeg_b64: "AA==", width: 2, height: 1 }],
        ["analysis-progress", { recording_id: 7, stage: "transcribing", percent: 25 }],
        ["analysis-done", { recording_id: 7, ok: false, error: "</script>\u2028" }],
      ]);
      assert.deepEqual(r.left, [0, 0, 0, 0]);
    } finally {
      await close();
    }
  });

  test("a subscription resolving after its view went away is undone at once; a failed one is ignored", async () => {
    const { page, close } = await openPage(chromium, { app: false, clock: true, standIn: { listenDelayMs: 1000 } });
    try {
      await page.evaluate(() => {
        const t = window.__TEST__;
        const w = window as unknown as { leave: () => void; stay: () => void };
        w.leave = t.holdSubscription(t.bridge.onAnalysisDone(() => {}));
        w.stay = t.holdSubscription(t.bridge.onMicLevel(() => {}));
        t.holdSubscription(Promise.reject("listen refused"))();
        w.leave(); // the view went away before the shell answered
      });
      await page.clock.runFor(1000);
      const r = await page.evaluate(() => {
        const s = window.__STANDIN__!;
        const before = { done: s.listenerCount("analysis-done"), mic: s.listenerCount("mic-level") };
        (window as unknown as { stay: () => void }).stay();
        return { before, after: s.listenerCount("mic-level"), unlistened: s.unlistened };
      });
      assert.deepEqual(r, { before: { done: 0, mic: 1 }, after: 0, unlistened: ["analysis-done", "mic-level"] });
    } finally {
      await close();
    }
  });
});
