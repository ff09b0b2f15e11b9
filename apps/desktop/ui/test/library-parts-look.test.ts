// Pictures of the detail's parts on their own, in both themes, for a person to look at
// (build/screens/parts-*.png): waveform bars with bands and playhead, transcript lines with the
// active one, the share-of-speech panel, and report cards of a stand-up and of a lesson.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { screenshotPath, sharedChromium } from "./support/chromium";
import { suitePage } from "./support/suite-page";

const chromium = sharedChromium();

const seg = (id: number, speaker: string, t_start_ms: number, t_end_ms: number, text: string) => ({
  id,
  recording_id: 1,
  track: speaker === "me" ? "mic" : "sys",
  speaker,
  t_start_ms,
  t_end_ms,
  text,
});

const segments = [
  seg(1, "me", 0, 6000, "Доброе утро! Давайте быстро пройдёмся по задачам на неделю."),
  seg(2, "them-0", 6500, 14_000, "Я закончил миграцию базы, осталось проверить резервные копии и обновить документацию."),
  seg(3, "them-1", 14_500, 20_000, "У меня блокер по дизайну: жду макеты от агентства."),
  seg(4, "me", 20_500, 26_000, "Хорошо, напишу им сегодня. Что с релизом?"),
  seg(5, "them-0", 26_500, 40_000, "Релиз в четверг, если тесты пройдут."),
  seg(6, "me", 41_000, 45_000, "Договорились."),
];

const standup = {
  summary: "Команда обсудила миграцию базы, блокер по дизайну и сроки релиза.",
  decisions: ["Релиз в четверг", "Макеты запросить у агентства сегодня"],
  tasks: ["Проверить резервные копии", "Обновить документацию"],
  open_questions: ["Кто дежурит в выходные?"],
};
const lesson = {
  summary: "Разобрали прошедшее время и лексику для созвонов.",
  level_note: "Уверенный B1, путает артикли.",
  mistakes: [
    { said: "I goed to the office", correct: "I went to the office", why: "go — неправильный глагол", severity: "blocking" },
    { said: "a informations", correct: "information", why: "", severity: "noticeable" },
    { said: "in Monday", correct: "on Monday", why: "дни недели — с on", severity: "minor" },
  ],
  vocabulary: [{ term: "deadline", translation: "крайний срок", example: "The deadline is on Friday." }],
  teacher_phrases: [{ phrase: "Let's wrap up", translation: "давай закругляться", when_to_use: "в конце встречи" }],
  drills: ["Past Simple: 10 предложений", "Артикли с неисчисляемыми"],
};
const commitments = [
  { id: 1, recording_id: 1, kind: "task", direction: "mine", text: "Написать агентству про макеты", assignee: null, due: "сегодня", status: "open" },
  { id: 2, recording_id: 1, kind: "task", direction: "theirs", text: "Проверить резервные копии", assignee: null, due: null, status: "open" },
];

for (const theme of ["dark", "light"] as const) {
  describe(`parts in the ${theme} theme`, () => {
    let page!: Page;
    const initScript = `localStorage.setItem("ostrel-theme", "${theme}");`;
    suitePage(chromium, { standIn: false, initScript, viewport: { width: 1280, height: 800 } }, (p) => (page = p));

    const shot = async (name: string) => {
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const box = await page.locator("#test-mount").boundingBox();
      assert.ok(box);
      await page.screenshot({ path: screenshotPath(`parts-${name}-${theme}.png`), clip: box });
    };

    test("waveform and transcript", async () => {
      await page.evaluate(
        ([segs]) => {
          const t = window.__TEST__.libraryParts.transcript;
          const D = 45_000;
          const bands = t.speakerBands(t.buildSpeechRuns(segs, 160, D), D);
          const peaks = Array.from({ length: 160 }, (_, i) => Math.abs(Math.sin(i / 7)) * 0.8 + ((i * 37) % 11) / 60);
          const box = window.__TEST__.libraryParts.mount(
            "WaveformBar",
            { peaks, currentMs: 21_000, durationMs: D, onSeekMs: "spy:seek", speakerBands: bands, height: 64 },
            { style: "width:760px;height:84px;padding:10px" },
          );
          box.id = "test-mount";
        },
        [segments] as const,
      );
      await shot("waveform");
      await page.evaluate(
        ([segs]) =>
          void window.__TEST__.libraryParts.mount(
            "TranscriptList",
            { lines: segs, activeIndex: 3, onPlayLine: "spy:play" },
            { scroll: true, style: "width:760px;height:520px;padding:8px 0" },
          ),
        [segments] as const,
      );
      await page.hover('#test-mount .transcript-item[data-index="1"]');
      await shot("transcript");
    });

    test("share of speech", async () => {
      await page.evaluate(
        ([segs]) => {
          const t = window.__TEST__.libraryParts.transcript;
          window.__TEST__.libraryParts.mount(
            "SpeakerStatsPanel",
            { stats: t.speakerStats(segs), runs: t.buildSpeechRuns(segs, 320, 45_000), durationMs: 45_000, onSeekMs: "spy:seek" },
            { style: "width:760px;height:360px" },
          );
        },
        [segments] as const,
      );
      await shot("stats");
    });

    test("report cards", async () => {
      for (const [name, report, key] of [
        ["report-standup", standup, "standup"],
        ["report-lesson", lesson, "english_lesson"],
      ] as const) {
        await page.evaluate(
          ([r, k, c]) =>
            void window.__TEST__.libraryParts.mount("ReportCards", { report: r, templateKey: k, analysis: { commitments: c } }, { style: "width:760px;height:760px;overflow:auto" }),
          [report, key, commitments] as const,
        );
        await shot(name);
      }
    });
  });
}
