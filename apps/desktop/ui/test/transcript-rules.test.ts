// The transcript's rules as tables, run in the served page: speaker tags, line texts, filter and
// search, the active line, the two export texts and their file names, share of speech and the
// speaker runs.
import assert from "node:assert/strict";
import { describe, test as plainTest } from "node:test";
import type { Page } from "playwright-core";
import { sharedChromium } from "./support/chromium";
import { suitePage } from "./support/suite-page";

const chromium = sharedChromium();
let page!: Page;

// One page for every table.
const tests: [string, () => Promise<void>][] = [];
const test = (name: string, f: () => Promise<void>) => void tests.push([name, f]);

type Seg = { id: number; recording_id: number; track: string; speaker: string; t_start_ms: number; t_end_ms: number; text: string };
let nextId = 1;
const seg = (speaker: string, t_start_ms: number, t_end_ms: number, text = "реплика"): Seg => ({
  id: nextId++,
  recording_id: 7,
  track: speaker.startsWith("me") ? "mic" : "sys",
  speaker,
  t_start_ms,
  t_end_ms,
  text,
});

test("speaker tags: whose they are and how they read", async () => {
  const tags = ["me", "ME-2", "me-0", "mic", "Microphone", "sys_mic_2", "them", "them-0", "them-1", "THEM-9", "Them", "them-x", "themself", "speaker_3", "meeting", "", "them-"];
  const got = await page.evaluate(
    (list) => list.map((t) => [window.__TEST__.libraryParts.transcript.isMeSpeaker(t), window.__TEST__.libraryParts.transcript.speakerLabel(t)]),
    tags,
  );
  assert.deepEqual(Object.fromEntries(tags.map((t, i) => [t, got[i]])), {
    me: [true, "Я"],
    "ME-2": [true, "Я"],
    "me-0": [true, "Я"],
    mic: [true, "Я"],
    Microphone: [true, "Я"],
    sys_mic_2: [true, "Я"],
    them: [false, "Собеседник"],
    "them-0": [false, "Собеседник"],
    "them-1": [false, "Собеседник 2"],
    "THEM-9": [false, "Собеседник 10"],
    Them: [false, "Собеседник"],
    "them-x": [false, "Собеседник"],
    themself: [false, "Собеседник"],
    speaker_3: [false, "speaker_3"],
    meeting: [false, "meeting"],
    "": [false, ""],
    "them-": [false, "Собеседник"],
  });
});

test("line texts and the three copy forms", async () => {
  const got = await page.evaluate(() => {
    const t = window.__TEST__.libraryParts.transcript;
    const s = { speaker: "them-1", t_start_ms: 65_500, t_end_ms: 65_600, text: "Добрый день" };
    return [
      t.transcriptLineText(s),
      t.transcriptLineText({ speaker: "me", t_start_ms: 3_725_000, text: "" }),
      t.segmentCopyText(s, "time"),
      t.segmentCopyText(s, "line"),
      t.segmentCopyText(s, "text"),
    ];
  });
  assert.deepEqual(got, ["[1:06] Собеседник 2: Добрый день", "[1:02:05] Я: ", "1:06", "[1:06] Собеседник 2: Добрый день", "Добрый день"]);
});

test("filter and search: speaker filter, lower-cased text or label, order kept", async () => {
  const segments = [
    seg("me", 0, 1000, "Привет, как дела"),
    seg("them-0", 1000, 2000, "Нормально"),
    seg("them-1", 2000, 3000, "А у меня ПЛОХО"),
    seg("mic", 3000, 4000, "Собеседник опаздывает"),
    seg("speaker_3", 4000, 5000, "плохо слышно"),
  ];
  const cases: [string, string, number[]][] = [
    ["all", "", [0, 1, 2, 3, 4]],
    ["me", "", [0, 3]],
    ["them", "", [1, 2, 4]],
    ["all", "собеседник", [1, 2, 3]],
    ["all", "  СОБЕСЕДНИК 2 ", [2]],
    ["all", "плохо", [2, 4]],
    ["them", "плохо", [2, 4]],
    ["me", "плохо", []],
    ["all", "я", [0, 2, 3]],
    ["all", "   ", [0, 1, 2, 3, 4]],
    ["all", "нет такого", []],
  ];
  const got = await page.evaluate(
    ([segs, list]) => {
      const t = window.__TEST__.libraryParts.transcript;
      const lines = t.searchableLines(segs);
      return list.map(([f, q]) => t.filterTranscript(lines, f as "all", q).map((s) => segs.indexOf(s)));
    },
    [segments, cases.map(([f, q]) => [f, q])] as const,
  );
  cases.forEach(([f, q, want], i) => assert.deepEqual(got[i], want, `${f} / "${q}"`));
});

test("the active line: the last starting at or before the position", async () => {
  const starts = [1000, 2000, 2000, 5000];
  const cases: [number, number][] = [
    [0, -1],
    [999, -1],
    [1000, 0],
    [1999, 0],
    [2000, 2],
    [4999, 2],
    [5000, 3],
    [1e9, 3],
  ];
  const got = await page.evaluate(
    ([s, positions]) => positions.map((p) => window.__TEST__.libraryParts.transcript.activeLineIndex(s.map((t) => ({ t_start_ms: t })), p)),
    [starts, cases.map((c) => c[0])] as const,
  );
  assert.deepEqual(got, cases.map((c) => c[1]));
  assert.equal(await page.evaluate(() => window.__TEST__.libraryParts.transcript.activeLineIndex([], 5)), -1);
});

test("transcript text and subtitles, byte for byte", async () => {
  const two = [seg("me", 65_500, 65_600, "Начнём"), seg("them-1", 3_599_600, 3_600_900, "<b>ok</b>")];
  const got = await page.evaluate((lines) => {
    const t = window.__TEST__.libraryParts.transcript;
    return {
      full: t.transcriptText({ title: "Планёрка", when: "Сегодня, 09:05", durationMs: 3_725_000 }, lines),
      noDuration: t.transcriptText({ title: "Планёрка", when: "Сегодня, 09:05", durationMs: null }, lines),
      zeroDuration: t.transcriptText({ title: "", when: "", durationMs: 0 }, lines),
      noHeader: t.transcriptText({ title: "", when: "", durationMs: null }, lines),
      headerOnly: t.transcriptText({ title: "Планёрка", when: "Сегодня, 09:05", durationMs: 60_000 }, []),
      nothing: t.transcriptText({ title: "", when: "", durationMs: undefined }, []),
      srt: t.subtitleText(lines),
      srtEmpty: t.subtitleText([]),
      times: [0, -5, 0.4, 999.5, 65_500, 66_300, 3_599_999, 3_600_000, 359_999_999, 360_000_000, 1_000 * 3600 * 1000 + 12].map(t.subtitleTime),
    };
  }, two);
  assert.equal(got.full, "Планёрка\nСегодня, 09:05 · 1:02:05\n\n[1:06] Я: Начнём\n[1:00:00] Собеседник 2: <b>ok</b>\n");
  assert.equal(got.noDuration, "Планёрка\nСегодня, 09:05\n\n[1:06] Я: Начнём\n[1:00:00] Собеседник 2: <b>ok</b>\n");
  assert.equal(got.zeroDuration, "0:00\n\n[1:06] Я: Начнём\n[1:00:00] Собеседник 2: <b>ok</b>\n");
  assert.equal(got.noHeader, "[1:06] Я: Начнём\n[1:00:00] Собеседник 2: <b>ok</b>\n");
  assert.equal(got.headerOnly, "Планёрка\nСегодня, 09:05 · 1:00\n\n");
  assert.equal(got.nothing, "");
  // The end is at least start + 800 ms.
  assert.equal(
    got.srt,
    "1\n00:01:05,500 --> 00:01:06,300\nЯ: Начнём\n\n2\n00:59:59,600 --> 01:00:00,900\nСобеседник 2: <b>ok</b>\n",
  );
  assert.equal(got.srtEmpty, "");
  assert.deepEqual(got.times, [
    "00:00:00,000",
    "00:00:00,000",
    "00:00:00,000",
    "00:00:01,000",
    "00:01:05,500",
    "00:01:06,300",
    "00:59:59,999",
    "01:00:00,000",
    "99:59:59,999",
    "100:00:00,000",
    "1000:00:00,012",
  ]);
});

test("export file names", async () => {
  const long = "Совещание ".repeat(20);
  const cases: [string, string][] = [
    ["Планёрка", "Планёрка.txt"],
    ['<>:"/\\|?*', "transcript.txt"],
    ["\u0000\u001f\t\n", "transcript.txt"],
    ["", "transcript.txt"],
    ["   ", "transcript.txt"],
    ["a:b  /  c\u0007d", "a b c d.txt"],
    ["Созвон с «Ромашкой»: итоги?", "Созвон с «Ромашкой» итоги.txt"],
    [long, long.slice(0, 80) + ".txt"],
    ["x".repeat(200), "x".repeat(80) + ".txt"],
    ["😀".repeat(100), "😀".repeat(80) + ".txt"],
  ];
  const got = await page.evaluate(
    (titles) => titles.map((t) => window.__TEST__.libraryParts.transcript.exportFileName(t, ".txt")),
    cases.map((c) => c[0]),
  );
  assert.deepEqual(got, cases.map((c) => c[1]));
  assert.equal(await page.evaluate(() => window.__TEST__.libraryParts.transcript.exportFileName("с я А Н", ".srt")), "с я А Н.srt");
});

test("share of speech: sums per speaker, rounding, order, zero-length segments", async () => {
  const cases: [string, Seg[], [string, string, number, number, boolean][]][] = [
    [
      "the user's tags together, each them-N apart, labels of the first segment",
      [seg("mic", 0, 1000), seg("them-1", 1000, 3000), seg("ME-2", 3000, 4000), seg("Them-1", 4000, 4500), seg("them", 4500, 5000)],
      [
        ["them-1", "Собеседник 2", 2500, 50, false],
        ["me", "Я", 2000, 40, true],
        ["them", "Собеседник", 500, 10, false],
      ],
    ],
    [
      "one decimal, rounded",
      [seg("me", 0, 1), seg("them", 1, 3), seg("speaker_3", 3, 6)],
      [
        ["speaker_3", "speaker_3", 3, 50, false],
        ["them", "Собеседник", 2, 33.3, false],
        ["me", "Я", 1, 16.7, true],
      ],
    ],
    [
      "equal times in the order of their first segment",
      [seg("them-0", 0, 10), seg("me", 10, 20), seg("them-3", 20, 30)],
      [
        ["them-0", "Собеседник", 10, 33.3, false],
        ["me", "Я", 10, 33.3, true],
        ["them-3", "Собеседник 4", 10, 33.3, false],
      ],
    ],
    ["segments all of zero length", [seg("me", 0, 0), seg("them", 500, 500), seg("them", 900, 800)], []],
    [
      "a zero-length first segment does not name the entry",
      [seg("speaker_1", 0, 0), seg("SPEAKER_1", 0, 100)],
      [["speaker_1", "SPEAKER_1", 100, 100, false]],
    ],
    ["no segments", [], []],
  ];
  for (const [name, segs, want] of cases) {
    const got = await page.evaluate((s) => window.__TEST__.libraryParts.transcript.speakerStats(s), segs);
    assert.deepEqual(
      got.map((e) => [e.key, e.label, e.ms, e.pct, e.me]),
      want,
      name,
    );
  }
});

test("speech runs: cells, the 200 ms minimum, later segments win, unset cells separate", async () => {
  type Run = [number, number, boolean];
  const cases: [string, Seg[], number, number, Run[]][] = [
    ["no duration", [seg("me", 0, 1000)], 10, 0, []],
    ["no cells", [seg("me", 0, 1000)], 0, 1000, []],
    ["no segments", [], 10, 1000, []],
    ["one segment over two cells", [seg("me", 100, 250)], 10, 1000, [[100, 300, true]]],
    ["zero-length segments still last 200 ms", [seg("me", 0, 0), seg("them", 500, 500)], 10, 1000, [[0, 200, true], [500, 700, false]]],
    ["equal neighbours merge", [seg("me", 0, 200), seg("mic", 200, 400)], 10, 1000, [[0, 400, true]]],
    ["the later of overlapping segments wins the shared cells", [seg("me", 0, 600), seg("them", 400, 800)], 10, 1000, [[0, 400, true], [400, 800, false]]],
    ["sorted by start before painting", [seg("them", 400, 800), seg("me", 0, 600)], 10, 1000, [[0, 400, true], [400, 800, false]]],
    ["outside the duration skipped, the last cell kept", [seg("me", -500, 0), seg("them", 1000, 1200), seg("me", 990, 5000)], 10, 1000, [[900, 1000, true]]],
    ["fractional cells floored", [seg("them", 0, 1000)], 2.9, 1000, [[0, 1000, false]]],
  ];
  for (const [name, segs, cells, d, want] of cases) {
    const got = await page.evaluate(
      ([s, c, dur]) => window.__TEST__.libraryParts.transcript.buildSpeechRuns(s, c, dur),
      [segs, cells, d] as const,
    );
    assert.deepEqual(
      got.map((r) => [Math.round(r.tStart * 1000) / 1000, Math.round(r.tEnd * 1000) / 1000, r.me]),
      want,
      name,
    );
    for (const r of got) assert.equal(r.speaker, r.me ? "me" : "them");
  }
  const bands = await page.evaluate(() => {
    const t = window.__TEST__.libraryParts.transcript;
    return [t.speakerBands([{ tStart: 250, tEnd: 500, me: true, speaker: "me" }], 1000), t.speakerBands([{ tStart: 0, tEnd: 1, me: false, speaker: "them" }], 0)];
  });
  assert.deepEqual(bands, [[{ startPct: 0.25, endPct: 0.5, me: true }], []]);
});

describe("transcript rules in the page", () => {
  suitePage(chromium, { standIn: false }, (p) => (page = p));
  for (const [name, f] of tests) plainTest(name, f);
});
