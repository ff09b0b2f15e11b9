// The shared display helpers, one table each. formatWhen runs with the time zone pinned, and again in
// a zone whose clocks change, where "yesterday" is a 23-hour day.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  PROCESSABLE_STATUSES,
  PROCESSING_STATUSES,
  captureLabel,
  formatBytes,
  formatDuration,
  formatWhen,
  isProcessing,
  recordingTag,
  recordingTitle,
  stageLabel,
} from "../src/bridge/helpers";
import type { CaptureSource } from "../src/bridge/records";

function inZone<T>(tz: string, f: () => T): T {
  const saved = process.env.TZ;
  process.env.TZ = tz;
  try {
    return f();
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

test("formatDuration", () => {
  const cases: [number | null | undefined, string][] = [
    [undefined, "—"],
    [null, "—"],
    [0, "0:00"],
    [59_499, "0:59"],
    [59_500, "1:00"],
    [605_000, "10:05"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
    [36_000_000, "10:00:00"],
  ];
  for (const [ms, text] of cases) assert.equal(formatDuration(ms), text, String(ms));
});

test("formatBytes", () => {
  const cases: [number, string][] = [
    [0, "—"],
    [-5, "—"],
    [NaN, "—"],
    [Infinity, "—"],
    [1, "1 Б"],
    [512, "512 Б"],
    [1023, "1023 Б"],
    [1024, "1.0 КБ"],
    [1536, "1.5 КБ"],
    [10_240, "10 КБ"],
    [1_048_575, "1024 КБ"],
    [1_048_576, "1.0 МБ"],
    [5 * 1024 ** 3, "5.0 ГБ"],
    [3 * 1024 ** 5, "3072 ТБ"],
  ];
  for (const [n, text] of cases) assert.equal(formatBytes(n), text, String(n));
});

describe("formatWhen", () => {
  // [zone, now (local wall clock), start (RFC 3339), text]
  const cases: [string, string, string, string][] = [
    ["Europe/Moscow", "2026-12-26T12:00:00+03:00", "2026-12-26T00:00:00+03:00", "Сегодня, 00:00"],
    ["Europe/Moscow", "2026-12-26T12:00:00+03:00", "2026-12-26T06:05:00Z", "Сегодня, 09:05"],
    ["Europe/Moscow", "2026-12-26T12:00:00+03:00", "2026-12-25T23:59:00+03:00", "Вчера, 23:59"],
    ["Europe/Moscow", "2026-12-26T12:00:00+03:00", "2026-12-25T00:00:00+03:00", "Вчера, 00:00"],
    ["Europe/Moscow", "2026-12-26T12:00:00+03:00", "2026-12-24T23:59:00+03:00", "24.12, 23:59"],
    ["Europe/Moscow", "2026-12-26T12:00:00+03:00", "2025-12-26T12:00:00+03:00", "26.12, 12:00"],
    ["Europe/Moscow", "2026-01-01T00:30:00+03:00", "2025-12-31T21:00:00Z", "Сегодня, 00:00"],
    ["Europe/Moscow", "2026-01-01T00:30:00+03:00", "2025-12-31T20:59:00Z", "Вчера, 23:59"],
    // The day before 30 March 2026 in Berlin has 23 hours: yesterday is a calendar date, not now - 24 h.
    ["Europe/Berlin", "2026-03-30T00:30:00+02:00", "2026-03-29T00:30:00+01:00", "Вчера, 00:30"],
    ["Europe/Berlin", "2026-03-30T00:30:00+02:00", "2026-03-28T23:59:00+01:00", "28.03, 23:59"],
    ["Europe/Berlin", "2026-03-29T12:00:00+02:00", "2026-03-29T01:59:00+01:00", "Сегодня, 01:59"],
    ["Europe/Berlin", "2026-03-29T12:00:00+02:00", "2026-03-29T03:00:00+02:00", "Сегодня, 03:00"],
  ];
  for (const [tz, now, start, text] of cases) {
    test(`${tz} ${start}`, () => inZone(tz, () => assert.equal(formatWhen(start, new Date(now)), text)));
  }
});

test("recordingTitle falls back from the window title to the app to the start", () => {
  const start = new Date();
  start.setHours(8, 15, 0, 0);
  const r = { window_title: null as string | null, source_app: "", started_at_utc: start.toISOString() };
  const cases: [string | null, string, string][] = [
    ["Планёрка", "zoom", "Планёрка"],
    ["", "zoom", "zoom"],
    [null, "zoom", "zoom"],
    [null, "", "Запись от Сегодня, 08:15"],
  ];
  for (const [window_title, source_app, text] of cases) {
    assert.equal(recordingTitle({ ...r, window_title, source_app }), text);
  }
});

test("recordingTag cycles through four tags", () => {
  const cases: [number, string][] = [[1, "tag-2"], [2, "tag-3"], [3, "tag-4"], [4, "tag-1"], [8, "tag-1"], [0, "tag-1"]];
  for (const [id, tag] of cases) assert.equal(recordingTag(id), tag, String(id));
});

test("captureLabel", () => {
  const sources: CaptureSource[] = [{ id: "0x1", kind: "window", label: "Созвон", width: 1, height: 1 }];
  const cases: [string, string | null, string][] = [
    ["none", "0x1", "Только звук"],
    ["window", "0x1", "Созвон"],
    ["screen", "0x9", "Экран"],
    ["window", "0x9", "Окно"],
    ["window", null, "Окно"],
  ];
  for (const [kind, id, label] of cases) assert.equal(captureLabel(kind, id, sources), label, `${kind} ${id}`);
});

test("status groups", () => {
  assert.deepEqual([...PROCESSING_STATUSES], ["transcribing", "transcribed", "analyzing", "analyzed"]);
  assert.deepEqual([...PROCESSABLE_STATUSES], ["finalized", "error", "ready"]);
  const cases: [string, boolean][] = [
    ["transcribing", true], ["analyzed", true], ["ready", false], ["recording", false], ["error", false],
  ];
  for (const [status, busy] of cases) assert.equal(isProcessing(status), busy, status);
});

test("stageLabel", () => {
  const cases: [string, number, string][] = [
    ["transcribing", 25, "Распознаю речь… 25%"],
    ["classifying", 0, "Определяю тип звонка… 0%"],
    ["reporting", 90, "Пишу отчёт… 90%"],
    ["analyzing", 50, "Анализирую… 50%"],
    ["ready", 100, "Готово… 100%"],
    ["uploading", 10, "Обрабатываю… 10%"],
    ["toString", 10, "Обрабатываю… 10%"],
  ];
  for (const [stage, percent, text] of cases) assert.equal(stageLabel(stage, percent), text, stage);
});
