// Screenshots of the library and the recording detail in both themes (build/screens).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshotPath, sharedChromium } from "./support/chromium";
import { analysis, commitment, openLibrary, recording, segment, until, type Library } from "./support/library";

const chromium = sharedChromium();

const rows = [
  recording(12, { window_title: "Планёрка", duration_ms: 1860000, capture_kind: "screen", video_path: "/r/12/video.mp4", deliverable_path: "/r/12/final.mp4" }),
  recording(11, { window_title: "Звонок с клиентом — обсуждение сметы и сроков по второму этапу", duration_ms: 2710000, status: "analyzing" }),
  recording(10, { window_title: "Урок английского", duration_ms: 3600000, is_lesson: true }),
  recording(9, { window_title: "Собеседование: фронтенд", duration_ms: 2400000, status: "error", error: "microphone lost", analysis_error: "Deepgram: 402 Payment Required" }),
  recording(8, { window_title: null, source_app: "Telegram", duration_ms: 540000, status: "finalized", started_at_utc: "2026-12-25T15:20:00Z" }),
  recording(7, { window_title: "Консультация", duration_ms: 1200000, started_at_utc: "2026-12-20T10:05:00Z" }),
];

const lines: [string, string][] = [
  ["me", "Доброе утро. Давайте по кругу: что сделали вчера и что в планах."],
  ["them", "Я закончил экспорт в .srt, осталось проверить длинные записи."],
  ["me", "Хорошо. Что с волной на длинных файлах?"],
  ["them-1", "Считается за две секунды на часовой записи, кэш работает."],
  ["me", "Отлично. Тогда сегодня выкатываем сборку для тестирования."],
  ["them", "Договорились, к обеду пришлю ссылку."],
  ["them-1", "Я возьму проверку на узком окне."],
];
const segments = lines.map(([speaker, text], i) => segment(i + 1, speaker, i * 9000, i * 9000 + 7000, text, 12));

const standup = analysis({
  template_key: "standup",
  report_json: JSON.stringify({
    summary: "Команда сверила статус: экспорт готов, волна считается быстро, сегодня выходит тестовая сборка.",
    decisions: ["Выкатить тестовую сборку сегодня", "Проверить узкое окно до релиза"],
    tasks: ["Прислать ссылку на сборку", "Проверить длинные записи"],
    open_questions: ["Нужен ли экспорт в .vtt?"],
  }),
  segments,
  commitments: [commitment(1, "Выкатить тестовую сборку", { due: "сегодня" }), commitment(2, "Прислать ссылку", { direction: "theirs", due: "к обеду" })],
});

const lesson = analysis({
  template_key: "english_lesson",
  report_json: JSON.stringify({
    summary: "Разбирали Present Perfect и лексику для переговоров.",
    level_note: "B1, уверенно говорит, путает времена",
    mistakes: [
      { said: "I have seen him yesterday", correct: "I saw him yesterday", why: "Конкретное время в прошлом — Past Simple", severity: "blocking" },
      { said: "He don't know", correct: "He doesn't know", why: "Третье лицо", severity: "noticeable" },
      { said: "on the weekend", correct: "at the weekend", why: "Британский вариант", severity: "minor" },
    ],
    vocabulary: [{ term: "leverage", translation: "рычаг, преимущество", example: "We have some leverage in this deal." }],
    teacher_phrases: [{ phrase: "Let's circle back", translation: "вернёмся к этому", when_to_use: "Когда откладываете вопрос" }],
    drills: ["Present Perfect vs Past Simple", "Вопросы с do/does"],
  }),
  segments,
  commitments: [],
});

async function shot(lib: Library, name: string): Promise<void> {
  await lib.run(300);
  await lib.page.screenshot({ path: screenshotPath(name) });
}

async function openTab(lib: Library, tab: string): Promise<void> {
  await lib.page.locator(".detail-tab", { hasText: tab }).click();
}

describe("library screenshots", () => {
  it("library and transcript in the dark and the light theme", async () => {
    for (const theme of ["dark", "light"] as const) {
      const lib = await openLibrary(chromium, { rows, analysis: standup, theme, media: true });
      try {
        await lib.emit("analysis-progress", { recording_id: 11, stage: "reporting", percent: 62 });
        await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes("выкатываем"), "transcript");
        assert.equal(await lib.page.evaluate(() => document.documentElement.classList.contains("dark")), theme === "dark");
        if (theme === "dark") await shot(lib, "library-dark-1280.png");
        await shot(lib, `detail-transcript-${theme}-1280.png`);
      } finally {
        await lib.close();
      }
    }
  });

  it("report cards, share of speech and the open panels", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      analysis: standup,
      media: true,
      answers: {
        get_tg_notify_settings: { value: { bot_token: "", contacts: [{ id: "1", name: "Анна", chat_id: "123456789" }, { id: "2", name: "Команда", chat_id: "@team_chat" }], auto_send_self: true } },
        get_norvane_bridge_settings: { value: { url: "https://tracker.example", token: "t" } },
        list_norvane_projects: { value: [{ id: "p1", name: "Brindle", client: "Внутренний", status: "active" }] },
      },
    });
    try {
      await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes("выкатываем"), "transcript");
      await openTab(lib, "Отчёт");
      await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes("тестовая сборка"), "report");
      await shot(lib, "detail-report-standup.png");
      await openTab(lib, "Доля речи");
      await shot(lib, "detail-stats.png");

      await openTab(lib, "Расшифровка");
      // The Telegram panel first: opening it closes the tracker panel.
      await lib.page.getByRole("button", { name: "В TG" }).click();
      await lib.page.getByRole("button", { name: "В Norvane" }).click();
      await until(() => lib.page.locator(".delivery-panel").count(), (n) => n === 2, "both panels");
      await shot(lib, "detail-panels-open.png");
    } finally {
      await lib.close();
    }

    const lessonLib = await openLibrary(chromium, { rows: [rows[2]], analysis: lesson, media: true });
    try {
      await until(() => lessonLib.page.locator(".detail-tab").count(), (n) => n === 3, "tabs");
      await openTab(lessonLib, "Отчёт");
      await until(() => lessonLib.page.locator(".detail-content").innerText(), (t) => t.includes("Present Perfect"), "lesson report");
      await shot(lessonLib, "detail-report-lesson.png");
    } finally {
      await lessonLib.close();
    }
  });
});
