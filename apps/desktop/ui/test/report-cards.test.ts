// Report cards in Chromium: the parsing rule, the template tables, and the cards mounted for each
// template key, read back from the page (card order, headings, texts, bullets, arrows, severity dots).
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { sharedChromium } from "./support/chromium";
import { suitePage } from "./support/suite-page";

const chromium = sharedChromium();

interface Card {
  heading: string | null;
  text: string;
  bullets: string[];
}

const commitment = (id: number, direction: string, text: string, due: string | null) => ({
  id,
  recording_id: 7,
  kind: "task",
  direction,
  text,
  assignee: null,
  due,
  status: "open",
});

describe("report cards", () => {
  let page!: Page;
  suitePage(chromium, { standIn: false }, (p) => (page = p));

  async function cards(report: unknown, templateKey: string | null, commitments: unknown[] = []): Promise<Card[]> {
    return page.evaluate(
      ([r, key, c]) => {
        const box = window.__TEST__.libraryParts.mount(
          "ReportCards",
          { report: r, templateKey: key, analysis: { commitments: c } },
          { style: "width:640px;height:600px;overflow:auto" },
        );
        return [...box.querySelectorAll(".report-card")].map((card) => ({
          heading: card.querySelector("h3")?.textContent ?? null,
          text: [...card.childNodes].filter((n) => n.nodeName !== "H3").map((n) => n.textContent).join(""),
          bullets: [...card.querySelectorAll(".report-bullets > li")].map((li) => li.textContent ?? ""),
        }));
      },
      [report, templateKey, commitments] as const,
    );
  }
  const headings = (list: Card[]) => list.map((c) => c.heading);

  test("parseReportJson", async () => {
    const got = await page.evaluate(() => {
      const { parseReportJson } = window.__TEST__.libraryParts.report;
      return [null, undefined, "", "{", "not json", '{"summary":"x"}', "[1,2]", "5", "null", ' {"a":1} '].map((t) =>
        JSON.stringify(parseReportJson(t as string)),
      );
    });
    assert.deepEqual(got, ["null", "null", "null", "null", "null", '{"summary":"x"}', "[1,2]", "5", "null", '{"a":1}']);
  });

  test("template labels and severity marks; unknown keys shown raw, unknown severities minor", async () => {
    const got = await page.evaluate(() => {
      const r = window.__TEST__.libraryParts.report;
      return {
        labels: ["sale", "standup", "interview", "consult", "english_lesson", "retro", "toString", "__proto__"].map(r.templateLabel),
        marks: ["blocking", "noticeable", "minor", "fatal", undefined, null, 3, "constructor"].map((s) => r.severityMark(s)),
        fields: Object.fromEntries(Object.entries(r.TemplateFields).map(([k, v]) => [k, v.map((f) => `${f.key}:${f.kind}`)])),
        unknownFields: [r.templateFields("retro").length, r.templateFields(null).length, r.templateFields("constructor").length],
      };
    });
    assert.deepEqual(got.labels, ["Продажа", "Планёрка", "Собеседование", "Консультация", "Урок английского", "retro", "toString", "__proto__"]);
    const minor = { color: "--muted-foreground", tooltip: "Мелочь" };
    assert.deepEqual(got.marks, [
      { color: "--destructive", tooltip: "Мешает пониманию" },
      { color: "--primary", tooltip: "Заметная ошибка" },
      minor,
      minor,
      minor,
      minor,
      minor,
      minor,
    ]);
    assert.deepEqual(got.fields, {
      sale: ["deal_stage:text", "needs:list", "objections:list", "prices:list", "agreements:list", "next_step:text", "deal_probability:text"],
      standup: ["decisions:list", "tasks:list", "open_questions:list"],
      interview: ["strengths:list", "weaknesses:list", "red_flags:list", "key_answers:list", "recommendation:text"],
      consult: ["request:text", "scope:text", "requirements:list", "risks:list"],
      english_lesson: ["level_note:text", "drills:list"],
    });
    assert.deepEqual(got.unknownFields, [0, 0, 0]);
  });

  test("cards per template key, in order, with their labels", async () => {
    const c = [commitment(1, "mine", "Пришлю КП", "пятница"), commitment(2, "theirs", "Ответят по бюджету", null)];
    const cases: [string, Record<string, unknown>, (string | null)[]][] = [
      [
        "sale",
        {
          summary: "Обсудили поставку",
          deal_stage: "переговоры",
          needs: ["скорость"],
          objections: ["дорого"],
          prices: ["100 ₽"],
          agreements: ["созвон"],
          next_step: "КП",
          deal_probability: "60%",
          decisions: ["не из этого шаблона"],
        },
        ["Сводка", "Обещания и задачи", "Этап сделки", "Потребности", "Возражения", "Цены", "Договорённости", "Следующий шаг", "Вероятность сделки"],
      ],
      [
        "standup",
        { summary: "s", open_questions: ["q"], tasks: ["t"], decisions: ["d"] },
        ["Сводка", "Обещания и задачи", "Решения", "Задачи", "Открытые вопросы"],
      ],
      [
        "interview",
        { summary: "s", strengths: ["a"], weaknesses: ["b"], red_flags: ["c"], key_answers: ["d"], recommendation: "брать" },
        ["Сводка", "Обещания и задачи", "Сильные стороны", "Слабые стороны", "Тревожные сигналы", "Ключевые ответы", "Рекомендация"],
      ],
      [
        "consult",
        { summary: "s", request: "r", scope: "s", requirements: ["x"], risks: ["y"] },
        ["Сводка", "Обещания и задачи", "Запрос", "Объём работ", "Требования", "Риски"],
      ],
      [
        "english_lesson",
        {
          summary: "s",
          level_note: "B1",
          drills: ["d"],
          mistakes: [{ said: "I goed", correct: "I went", why: "irregular", severity: "blocking", category: "tenses" }],
          vocabulary: [{ term: "sprint", translation: "спринт", example: "" }],
          teacher_phrases: [{ phrase: "Let's wrap up", translation: "Давай закругляться", when_to_use: "в конце" }],
        },
        ["Сводка", "Обещания и задачи", "Уровень", "Отработать к следующему уроку", "Ошибки и как правильно", "Лексика на отработку", "Обороты преподавателя"],
      ],
      ["retro", { summary: "s", decisions: ["d"], mistakes: [{ said: "x" }] }, ["Сводка", "Обещания и задачи"]],
    ];
    for (const [key, report, want] of cases) assert.deepEqual(headings(await cards(report, key, c)), want, key);
  });

  test("what counts as content: an empty report shows the one card \"Отчёт пуст\"", async () => {
    const empty: [string, unknown, string | null, unknown[]][] = [
      ["sale with an empty summary and lists of non-strings", { summary: "", needs: [3, null, {}], prices: "10", deal_stage: "  " }, "sale", []],
      ["an empty object", {}, "standup", []],
      ["not an object", [1, 2], "standup", []],
      ["a number", 5, "sale", []],
      ["lesson lists of non-objects", { mistakes: [null, "x", 3, ["said"]], vocabulary: [], teacher_phrases: "no" }, "english_lesson", []],
      ["fields of another template", { decisions: ["d"] }, "sale", []],
    ];
    for (const [name, report, key, c] of empty) {
      const got = await cards(report, key, c);
      assert.deepEqual(got, [{ heading: null, text: "Отчёт пуст", bullets: [] }], name);
    }
    // Any one of these is content.
    const full: [string, unknown, string | null, unknown[], (string | null)[]][] = [
      ["a blank but non-empty summary", { summary: " " }, "sale", [], ["Сводка"]],
      ["a commitment", {}, "sale", [commitment(1, "mine", "x", null)], ["Обещания и задачи"]],
      ["a list with an empty string", { tasks: [""] }, "standup", [], ["Задачи"]],
      ["a mistake under another template (its card is the lesson's only)", { mistakes: [{}] }, "sale", [], []],
    ];
    for (const [name, report, key, c, want] of full) assert.deepEqual(headings(await cards(report, key, c)), want, name);
  });

  test("lists keep only strings (empty ones too); text fields untrimmed, blank ones dropped", async () => {
    const got = await cards({ summary: "  Итог  ", needs: ["a", 3, null, ""], objections: [1, 2], prices: "10", deal_stage: "   ", next_step: "  в понедельник  " }, "sale");
    assert.deepEqual(headings(got), ["Сводка", "Потребности", "Следующий шаг"]);
    assert.deepEqual(got[1].bullets, ["a", ""]);
    assert.equal(got[0].text, "  Итог  ");
    assert.equal(got[2].text, "  в понедельник  ");
  });

  test("commitments: arrows, tooltips, the due text", async () => {
    await cards({}, "standup", [
      commitment(5, "mine", "Сделаю отчёт", "завтра"),
      commitment(3, "theirs", "Пришлют логи", "  2026-12-31"),
      commitment(9, "theirs", "Подумают", ""),
      commitment(1, "other", "Без срока", null),
    ]);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll("#test-mount .report-commitment")].map((li) => {
        const arrow = li.querySelector(".report-arrow")!;
        return [li.textContent, arrow.textContent, arrow.getAttribute("title"), getComputedStyle(arrow).fontFamily.includes("JetBrains Mono")];
      }),
    );
    assert.deepEqual(rows, [
      ["→ Сделаю отчёт · до завтра", "→", "Обещал я", true],
      ["← Пришлют логи · до   2026-12-31", "←", "Обещали мне", true],
      ["← Подумают", "←", "Обещали мне", true],
      ["← Без срока", "←", "Обещали мне", true],
    ]);
  });

  test("lesson cards: severity dots, corrections, notes only when present, empty lists leave no card", async () => {
    const got = await cards(
      {
        mistakes: [
          { said: "He go", correct: "He goes", why: "третье лицо", severity: "noticeable" },
          { said: "a informations", correct: "information", why: 5, severity: "blocking" },
          { said: "in Monday", correct: "on Monday", severity: "severe" },
          { said: 1, correct: null },
          "not an object",
          null,
        ],
        vocabulary: [],
        teacher_phrases: [{ phrase: "Shall we?", translation: "", when_to_use: "" }],
      },
      "english_lesson",
    );
    assert.deepEqual(headings(got), ["Ошибки и как правильно", "Обороты преподавателя"]);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll("#test-mount .report-card")].map((card) =>
        [...card.querySelectorAll(".report-row")].map((row) => {
          const dot = row.querySelector<HTMLElement>(".lesson-severity");
          return {
            text: row.querySelector(".report-row-main")!.textContent,
            note: row.querySelector(".report-note")?.textContent ?? null,
            dot: dot ? [dot.getAttribute("title"), dot.style.background] : null,
            struck: row.querySelector("s")?.textContent ?? null,
          };
        }),
      ),
    );
    assert.deepEqual(rows[0], [
      { text: "He go → He goes", note: "третье лицо", dot: ["Заметная ошибка", "var(--primary)"], struck: "He go" },
      { text: "a informations → information", note: null, dot: ["Мешает пониманию", "var(--destructive)"], struck: "a informations" },
      { text: "in Monday → on Monday", note: null, dot: ["Мелочь", "var(--muted-foreground)"], struck: "in Monday" },
      { text: " → ", note: null, dot: ["Мелочь", "var(--muted-foreground)"], struck: "" },
    ]);
    // The dash stands even with an empty translation.
    assert.deepEqual(rows[1], [{ text: "Shall we? — ", note: null, dot: null, struck: null }]);
    const vocab = await cards({ vocabulary: [{ term: "deadline", translation: "срок", example: "The deadline is Friday" }] }, "english_lesson");
    assert.deepEqual(vocab, [{ heading: "Лексика на отработку", text: "deadline — срокThe deadline is Friday", bullets: [] }]);
  });
});
