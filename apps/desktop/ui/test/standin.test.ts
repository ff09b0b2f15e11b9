// The stand-in shell itself, which every later page test relies on: it refuses calls as the native
// argument tables do (the rows are the command layer's own cases, where JSON from a page can carry
// them), and it drives the page's visibility and focus.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, sharedChromium } from "./support/chromium";

const chromium = sharedChromium();

const bad = (key: string, command: string, text: string) => `invalid args \`${key}\` for command \`${command}\`: ${text}`;
const ok = "resolved";

// [command, arguments, the reply: "resolved" or the refusal text]
const rows: [string, Record<string, unknown> | undefined, string][] = [
  ["process_recording", {}, bad("id", "process_recording", "command process_recording missing required key id")],
  ["process_recording", { id: "5" }, bad("id", "process_recording", 'invalid type: string "5", expected i64')],
  ["process_recording", { id: null }, bad("id", "process_recording", "invalid type: null, expected i64")],
  ["process_recording", { id: -3 }, ok],
  ["cancel_recording_waveform", { requestId: -1 }, bad("requestId", "cancel_recording_waveform", "invalid value: integer `-1`, expected u64")],
  ["cancel_recording_waveform", { requestId: 0 }, ok],
  ["get_recording_waveform", { id: 1, track: "mic", bars: 4294967296, requestId: 1 },
    bad("bars", "get_recording_waveform", "invalid value: integer `4294967296`, expected u32")],
  ["get_recording_waveform", { id: 1, track: "mic", bars: 160, requestId: 2.5 },
    bad("requestId", "get_recording_waveform", "invalid type: floating point `2.5`, expected u64")],
  ["send_recording_to_tg", { id: 1 }, bad("chatIds", "send_recording_to_tg", "command send_recording_to_tg missing required key chatIds")],
  ["send_recording_to_tg", { id: 1, chatIds: [42] }, bad("chatIds", "send_recording_to_tg", "invalid type: integer `42`, expected a string")],
  ["send_recording_to_tg", { id: 1, chatIds: [] }, ok],
  ["push_recording_to_norvane", { id: 1, projectId: "p" }, ok],
  ["push_recording_to_norvane", { id: 1, projectId: "p", commitmentIds: null }, ok],
  ["push_recording_to_norvane", { id: 1, projectId: "p", commitmentIds: [] }, ok],
  ["push_recording_to_norvane", { id: 1, projectId: "p", commitmentIds: [1.5] },
    bad("commitmentIds", "push_recording_to_norvane", "invalid type: floating point `1.5`, expected i64")],
  ["set_lesson_mode", { on: 1 }, bad("on", "set_lesson_mode", "invalid type: integer `1`, expected a boolean")],
  ["set_default_capture", {}, bad("kind", "set_default_capture", "command set_default_capture missing required key kind")],
  ["set_default_capture", { kind: "screen" }, ok],
  ["set_mic_device", {}, ok],
  ["set_mic_device", { deviceId: null }, ok],
  ["set_mic_device", { deviceId: 5 }, bad("deviceId", "set_mic_device", "invalid type: integer `5`, expected a string")],
  ["capture_thumbnail", { sourceId: "0x1", maxW: -1 }, bad("maxW", "capture_thumbnail", "invalid value: integer `-1`, expected u32")],
  ["start_recording", {}, ok],
  ["start_recording", { capture: null }, ok],
  ["start_recording", { capture: "screen" }, bad("capture", "start_recording", 'invalid type: string "screen", expected struct CaptureRequest')],
  ["start_recording", { capture: { source_id: null } }, bad("capture", "start_recording", "missing field `kind`")],
  ["update_profile", {}, bad("profile", "update_profile", "command update_profile missing required key profile")],
  ["set_tg_notify_settings", { settings: { bot_token: "", contacts: [{ id: "1", name: "A" }], auto_send_self: true } },
    bad("settings", "set_tg_notify_settings", "missing field `chat_id`")],
  ["list_capture_sources", { x: 1 }, ok],
  ["list_capture_sources", undefined, ok],
  ["Auth_start", { serverUrl: "x" }, "command Auth_start not found"],
  ["auth_start ", { serverUrl: "x" }, "command auth_start  not found"],
  ["get_lesson_mode", { on: true }, "stand-in: command get_lesson_mode reads no key on"],
];

test("calls are refused as the native argument tables refuse them", async () => {
  const { page, close } = await openPage(chromium);
  try {
    const replies = await page.evaluate(async (rows) => {
      const invoke = window.__BRINDLE__!.core.invoke;
      const out: string[] = [];
      for (const [name, args] of rows) {
        out.push(await (args === undefined ? invoke(name) : invoke(name, args)).then(() => "resolved", (e) => String(e)));
      }
      return out;
    }, rows);
    rows.forEach(([name, args, want], i) => assert.equal(replies[i], want, `${name} ${JSON.stringify(args)}`));
  } finally {
    await close();
  }
});

test("the page's visibility and focus follow the test, with their events", async () => {
  const { page, close } = await openPage(chromium);
  try {
    const r = await page.evaluate(() => {
      const s = window.__STANDIN__!;
      const seen: string[] = [];
      document.addEventListener("visibilitychange", () => seen.push(`visibility ${document.visibilityState} ${document.hidden}`));
      window.addEventListener("focus", () => seen.push(`focus ${document.hasFocus()}`));
      window.addEventListener("blur", () => seen.push(`blur ${document.hasFocus()}`));
      const start = [document.visibilityState, document.hasFocus()];
      s.setVisibility("hidden");
      s.setFocus(false);
      s.setVisibility("visible");
      s.setFocus(true);
      return { start, seen };
    });
    assert.deepEqual(r.start, ["visible", true]);
    assert.deepEqual(r.seen, ["visibility hidden true", "blur false", "visibility visible false", "focus true"]);
  } finally {
    await close();
  }
});
