// The page in the real window: the shell's test executable (GTK + WebKitGTK under the test services'
// X server) serving dist through its scheme and lookup.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { commandTable, harnessFile, screenshotPath } from "./support/chromium";
import { RUSSIAN_AND_LATIN, SPECIMEN, USED_FACES, showLines, subsetOf } from "./support/font_sample";
import { loadScript, makeHome, pngPixel, startTesthost, type Testhost } from "./support/webkit";

describe("fonts in the real window", () => {
  const home = makeHome();
  let host: Testhost;
  before(async () => {
    host = await startTesthost(home.dir);
  });
  after(async () => {
    assert.equal(await host?.stop(), 0);
    home.remove();
  });

  // WebKit's resource timing leaves out custom-scheme requests; a face is fetched exactly when its
  // status leaves "unloaded", and each face is one subset file (its unicode-range tells which).
  test("a Russian and Latin screen loads the three families from their Cyrillic and Latin files only", async () => {
    const loaded = await host.eval<{ family: string; range: string }[]>(`${showLines(RUSSIAN_AND_LATIN, 28)} return ${USED_FACES};`);
    const subsets = loaded.map((f) => `${f.family}: ${subsetOf(f.family, f.range)}`).sort();
    // The monospace cyrillic-ext face is a data URL of the style sheet: WebKit decodes it without a
    // request (the table has no such file).
    assert.deepEqual(subsets, [
      "Inter Tight Variable: cyrillic", "Inter Tight Variable: latin",
      "JetBrains Mono Variable: cyrillic", "JetBrains Mono Variable: cyrillic-ext", "JetBrains Mono Variable: latin",
      "Oswald Variable: cyrillic", "Oswald Variable: latin",
    ]);
  });

  test("the specimen of the three faces in Cyrillic, Latin, Greek and Vietnamese", async () => {
    await host.eval(`${showLines(SPECIMEN)} return true;`);
    await host.snapshot(screenshotPath("page-fonts-webkit.png"));
  });
});

describe("the shell contract in the real window", () => {
  const home = makeHome();
  let host: Testhost;
  before(async () => {
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
  });
  after(async () => {
    await host?.stop();
    home.remove();
  });

  test("the shell's part of the contract holds as it does for the stand-in", async () => {
    const results = await host.eval<{ name: string; ok: boolean; detail: string }[]>("return await window.__TEST__.runContract();");
    assert.ok(results.length >= 7);
    assert.deepEqual(results.filter((r) => !r.ok), []);
  });

  test("the bridge reaches the shell: a result, a plain-string failure, an event", async () => {
    const r = await host.eval<[unknown, string, unknown[]]>(`
      const b = window.__TEST__.bridge;
      const got = [];
      const undo = await b.onAnalysisProgress((p) => got.push(p));
      await window.__BRINDLE__.core.invoke("test_emit", { names: ["analysis-progress"], count: 2 });
      for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
      undo();
      return [await b.appVersion(), await b.getAnalysis(99).then(() => "resolved", (e) => typeof e + ": " + e), got];
    `);
    assert.equal(r[0], "0.1.13");
    assert.equal(r[1], "string: запись 99 не найдена");
    assert.deepEqual(r[2], [{ thread: 0, seq: 0 }, { thread: 0, seq: 1 }]);
  });
});

describe("the 46 wrappers against the real dispatcher", () => {
  const home = makeHome();
  let host: Testhost;
  before(async () => {
    // The fixture database: the program's own store, made by a first start, with one recording
    // whose files are gone.
    const first = await startTesthost(home.dir);
    assert.equal(await first.stop(), 0);
    const db = path.join(home.dir, "data", "ru.brindle.desktop", "brindle.db");
    execFileSync("sqlite3", [db,
      "INSERT INTO recordings (id, started_at_utc, duration_ms, status, window_title, mic_path, sys_path) " +
      "VALUES (7, '2026-12-01T10:00:00Z', 5000, 'finalized', 'Планёрка', '/nonexistent/7_mic.ogg', '/nonexistent/7_sys.ogg')"]);
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
  });
  after(async () => {
    assert.equal(await host?.stop(), 0);
    home.remove();
  });

  test("each is called once with valid arguments and meets no argument refusal and no unknown command", async () => {
    // Every address the calls may reach is a closed loopback port, so no call waits on a network.
    const closed = "http://127.0.0.1:9";
    const outcomes = await host.eval<{ method: string; command: string; answer: string }[]>(`
      const b = window.__TEST__.bridge;
      const closed = ${JSON.stringify(closed)};
      const profile = { display_name: "Аня", bio: null, accent: "sky", avatar_b64: null, clear_avatar: false };
      const rows = [
        ["start_recording", "startRecording", () => [{ kind: "none", source_id: null, title: "Проверка" }]],
        ["stop_recording", "stopRecording", () => []],
        ["recording_state", "recordingState", () => []],
        ["list_capture_sources", "listCaptureSources", () => []],
        ["get_default_capture", "getDefaultCapture", () => []],
        ["set_default_capture", "setDefaultCapture", () => ["screen", null]],
        ["list_audio_devices", "listAudioDevices", () => []],
        ["get_mic_device", "getMicDevice", () => []],
        ["set_mic_device", "setMicDevice", () => [null]],
        ["start_mic_level", "startMicLevel", () => []],
        ["stop_mic_level", "stopMicLevel", () => []],
        ["get_lesson_mode", "getLessonMode", () => []],
        ["set_lesson_mode", "setLessonMode", () => [true]],
        ["capture_thumbnail", "captureThumbnail", () => ["0x1", 256]],
        ["start_preview", "startPreview", () => ["0x1"]],
        ["stop_preview", "stopPreview", () => []],
        ["set_recording_preview_enabled", "setRecordingPreviewEnabled", () => [false]],
        ["list_recordings", "listRecordings", () => []],
        ["reveal_recording", "revealRecording", () => [7]],
        ["reveal_deliverable", "revealDeliverable", () => [7]],
        ["build_deliverable", "buildDeliverable", () => [7]],
        ["process_recording", "processRecording", () => [7]],
        ["get_analysis", "getAnalysis", () => [7]],
        ["get_recording_waveform", "getRecordingWaveform", () => [7, "mix", 160, 1024]],
        ["cancel_recording_waveform", "cancelRecordingWaveform", () => [1024]],
        ["auth_start", "authStart", () => [closed]],
        ["auth_claim", "authClaim", () => [closed, "n-1"]],
        ["auth_logout", "authLogout", () => []],
        ["get_account", "getAccount", () => []],
        ["refresh_account", "refreshAccount", () => []],
        ["update_profile", "updateProfile", () => [profile]],
        ["get_ai_settings", "getAiSettings", () => []],
        ["set_ai_settings", "setAiSettings", (got) => [{ ...got.get_ai_settings, server_url: closed, openai_base_url: closed }]],
        ["verify_ai_keys", "verifyAiKeys", () => []],
        ["get_tg_notify_settings", "getTgNotifySettings", () => []],
        ["set_tg_notify_settings", "setTgNotifySettings", (got) => [got.get_tg_notify_settings]],
        ["get_norvane_bridge_settings", "getNorvaneBridgeSettings", () => []],
        ["set_norvane_bridge_settings", "setNorvaneBridgeSettings", () => [{ url: closed, token: "x" }]],
        ["list_norvane_projects", "listNorvaneProjects", () => []],
        ["push_recording_to_norvane", "pushRecordingToNorvane", () => [7, "p1"]],
        ["get_recordings_dir", "getRecordingsDir", () => []],
        ["set_recordings_dir", "setRecordingsDir", () => [""]],
        ["send_recording_to_tg", "sendRecordingToTg", () => [7, ["me"]]],
        ["app_version", "appVersion", () => []],
        ["check_for_update", "checkForUpdate", () => []],
        ["install_update", "installUpdate", () => []],
      ];
      const got = {};
      const out = [];
      for (const [command, method, args] of rows) {
        const call = b[method](...args(got)).then((v) => { got[command] = v; return "resolved"; }, (e) => "rejected: " + String(e));
        const late = new Promise((r) => setTimeout(() => r("no answer within 40 s"), 40000));
        out.push({ method, command, answer: await Promise.race([call, late]) });
      }
      return out;
    `);
    assert.equal(outcomes.length, 46);
    const wrapped = new Set(outcomes.map((o) => o.command));
    assert.deepEqual(commandTable.commands.map((c) => c.name).filter((n) => !wrapped.has(n)), ["get_lesson_stats"]);
    const refused = outcomes.filter((o) => o.answer.includes("invalid args") || o.answer.includes("no answer"));
    assert.deepEqual(refused, []);
    const notFound = outcomes.filter((o) => o.answer === `rejected: command ${o.command} not found`).map((o) => o.command);
    assert.deepEqual(notFound, []);
    // The fixture's recording is there, and a failure is the body's own text.
    assert.equal(outcomes.find((o) => o.command === "list_recordings")?.answer, "resolved");
    assert.equal(outcomes.find((o) => o.command === "get_analysis")?.answer, "resolved");
  });
});

describe("the theme across starts", () => {
  const home = makeHome();
  after(() => home.remove());

  test('"light" stored in one run holds at the next start, from the first page pixels on', async () => {
    const first = await startTesthost(home.dir);
    const dark = await first.eval<boolean>(`
      localStorage.setItem("ostrel-theme", "light");
      return document.documentElement.classList.contains("dark");
    `);
    assert.equal(dark, true, "nothing stored: the first run is dark");
    assert.equal(await first.stop(), 0);

    const second = await startTesthost(home.dir);
    try {
      const shot = screenshotPath("page-theme-light-webkit.png");
      await second.snapshot(shot);
      const [r, g, b] = pngPixel(shot, 600, 600);
      assert.ok(r > 200 && g > 200 && b > 200, `light background, got ${r},${g},${b}`);
      assert.equal(await second.eval<string>("return document.documentElement.className"), "");
    } finally {
      assert.equal(await second.stop(), 0);
    }
  });
});
