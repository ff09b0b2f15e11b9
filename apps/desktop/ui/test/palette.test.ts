// The command palette in Chromium with the stand-in: entries per recording state, the search,
// selection and keys inside the panel, opening and closing with the focus given back.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { fixtureAnswers, screenshotPath, sharedChromium } from "./support/chromium";
import { countCalls, settle } from "./support/frame";
import { openSignedIn } from "./support/signed-in";
import type { Answer } from "./support/standin";

const chromium = sharedChromium();
const rows = fixtureAnswers().list_recordings.value as Record<string, unknown>[];

// Four recordings, so only the first three become recent entries.
const recordings = [
  { ...rows[0], id: 14, window_title: "Разбор стоп-листа" },
  { ...rows[0], id: 13, window_title: "Планёрка" },
  { ...rows[0], id: 12, window_title: "Отчёт за квартал" },
  { ...rows[0], id: 11, window_title: "Четвёртая" },
];

interface Option {
  id: string;
  label: string;
  category: string;
  description: string;
  shortcut: string | null;
  disabled: boolean;
  selected: boolean;
}

async function options(page: Page): Promise<Option[]> {
  return page.locator(".command-palette-option").evaluateAll((els) =>
    els.map((el) => ({
      id: el.getAttribute("data-entry")!,
      label: el.querySelector(".command-palette-label")!.textContent!,
      category: el.querySelector(".command-palette-category")!.textContent!,
      description: el.querySelector(".command-palette-description")!.textContent!,
      shortcut: el.querySelector(".key-hint")?.textContent ?? null,
      disabled: (el as HTMLButtonElement).disabled,
      selected: el.getAttribute("aria-selected") === "true",
    })),
  );
}
const ids = async (page: Page) => (await options(page)).map((o) => o.id);
const field = (page: Page) => page.locator(".command-palette-input");
const isOpen = async (page: Page) => (await page.getByRole("dialog").count()) === 1;

async function openWith(page: Page): Promise<void> {
  await page.keyboard.press("Control+k");
  await field(page).waitFor();
  // The focus moves into the field on the next animation frame.
  await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "combobox");
}

function signedIn(answers: Record<string, Answer> = {}) {
  return openSignedIn(chromium, { answers: { list_recordings: { value: recordings }, ...answers } });
}

describe("entries", () => {
  test("idle: the toggle, three navigation entries and three recent recordings, in order", async () => {
    const { page, close } = await signedIn();
    try {
      await page.getByText("Разбор стоп-листа").first().waitFor();
      await openWith(page);
      const all = await options(page);
      assert.deepEqual(
        all.map((o) => [o.id, o.label, o.category, o.shortcut]),
        [
          ["toggle-recording", "Начать запись", "Запись", "Ctrl R"],
          ["navigate-record", "Перейти к записи", "Навигация", "Alt 1"],
          ["navigate-library", "Открыть библиотеку", "Навигация", "Alt 2"],
          ["navigate-settings", "Открыть настройки", "Навигация", "Alt 3"],
          ["recent-14", "Разбор стоп-листа", "Недавние", null],
          ["recent-13", "Планёрка", "Недавние", null],
          ["recent-12", "Отчёт за квартал", "Недавние", null],
        ],
      );
      assert.equal(all[0].description, "Перейти к записи и запустить захват");
      assert.match(all[4].description, /^.+ · 1:02:05$/);
      assert.ok(all.every((o) => !o.disabled));
      assert.equal(await page.locator(".command-palette-status").textContent(), "READY");
      assert.equal(await page.locator(".command-palette-status.is-recording").count(), 0);
      assert.equal(await field(page).getAttribute("placeholder"), "Команда или запись…");
      assert.equal(await page.locator(".command-palette-footer").textContent(), "↑↓ выбор · Enter открытьParlevo / Commands");
      assert.equal(await page.getByRole("dialog", { name: "Parlevo / Commands" }).count(), 1);
      await page.screenshot({ path: screenshotPath("palette-open.png") });
    } finally {
      await close();
    }
  });

  test("the toggle's label per state: starting and stopping disabled, and running it does nothing then", async () => {
    const { page, close } = await signedIn({
      start_recording: { value: 8, delayMs: 100_000 },
    });
    try {
      await page.clock.install();
      await page.keyboard.press("Control+r");
      await openWith(page);
      let toggle = (await options(page))[0];
      assert.deepEqual([toggle.label, toggle.disabled], ["Запускаю запись…", true]);
      await page.keyboard.press("Enter");
      await page.locator('[data-entry="toggle-recording"]').dispatchEvent("click");
      await settle(page);
      assert.equal(await countCalls(page, "start_recording"), 1);
      assert.equal(await isOpen(page), true, "a disabled entry does not run, so the palette stays");
      await page.evaluate(() => {
        window.__STANDIN__!.answers.recording_state = { value: 8 };
      });
      await page.clock.runFor(100_000);
      await page.locator(".recording-timer").waitFor();
      toggle = (await options(page))[0];
      assert.deepEqual([toggle.label, toggle.description, toggle.disabled], ["Остановить запись", "Завершить и сохранить текущий созвон", false]);
      assert.equal(await page.locator(".command-palette-status.is-recording").textContent(), "REC");
      await page.evaluate(() => {
        window.__STANDIN__!.answers.stop_recording = { value: null, delayMs: 100_000 };
        window.__STANDIN__!.answers.recording_state = { value: 8 };
      });
      // Running the toggle closes the palette and shows the record view.
      await page.keyboard.press("Escape");
      await page.keyboard.press("Alt+3");
      await page.locator('[data-view="settings"]').waitFor();
      await openWith(page);
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(await isOpen(page), false);
      assert.equal(await page.locator("[data-view]").getAttribute("data-view"), "record");
      await openWith(page);
      toggle = (await options(page))[0];
      assert.deepEqual([toggle.label, toggle.disabled], ["Сохраняю запись…", true]);
    } finally {
      await close();
    }
  });
});

describe("search", () => {
  const cases: [string, string[]][] = [
    ["  ЗАПИСЬ  ", ["toggle-recording", "navigate-record", "recent-14", "recent-13", "recent-12"]],
    ["отчет", ["navigate-library", "recent-12"]],
    ["отчёт", ["navigate-library", "recent-12"]],
    ["ПЛАНЕРКА", ["recent-13"]],
    ["запись стоп", ["toggle-recording", "recent-14"]],
    ["library", ["navigate-library"]],
    ["папка", ["navigate-settings"]],
    ["", ["toggle-recording", "navigate-record", "navigate-library", "navigate-settings", "recent-14", "recent-13", "recent-12"]],
  ];
  test("every word must be found in label, description, category or keywords; the order stays", async () => {
    const { page, close } = await signedIn();
    try {
      await page.getByText("Разбор стоп-листа").first().waitFor();
      await openWith(page);
      for (const [query, expected] of cases) {
        await field(page).fill(query);
        assert.deepEqual(await ids(page), expected, JSON.stringify(query));
        assert.equal((await options(page)).findIndex((o) => o.selected), 0, "typing selects the first");
      }
    } finally {
      await close();
    }
  });

  test("no results: the empty text, arrows and Enter do nothing; the first is selected when results return", async () => {
    const { page, close } = await signedIn();
    try {
      await openWith(page);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      await field(page).fill("несуществующее");
      assert.deepEqual(await ids(page), []);
      assert.equal(await page.locator(".command-palette-empty").textContent(), "Команда не найденаПопробуйте «запись», «отчёт» или «папка»");
      assert.equal(await field(page).getAttribute("aria-activedescendant"), null);
      await page.screenshot({ path: screenshotPath("palette-empty.png") });
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("Enter");
      await settle(page);
      assert.equal(await isOpen(page), true);
      assert.equal(await page.locator("[data-view]").getAttribute("data-view"), "record");
      await field(page).fill("");
      assert.equal((await options(page)).findIndex((o) => o.selected), 0);
    } finally {
      await close();
    }
  });
});

describe("selection and keys", () => {
  test("arrows wrap, the field points at the selected option, the pointer selects, Enter runs and closes", async () => {
    const { page, close } = await signedIn();
    try {
      await page.getByText("Разбор стоп-листа").first().waitFor();
      await openWith(page);
      const selected = async () => (await options(page)).findIndex((o) => o.selected);
      const active = () => field(page).getAttribute("aria-activedescendant");
      assert.equal(await active(), "command-palette-option-0");
      await page.keyboard.press("ArrowUp");
      assert.equal(await selected(), 6, "up on the first selects the last");
      assert.equal(await active(), "command-palette-option-6");
      await page.keyboard.press("ArrowDown");
      assert.equal(await selected(), 0, "down on the last selects the first");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      assert.equal(await active(), "command-palette-option-2");
      await page.locator('[data-entry="navigate-settings"]').hover();
      assert.equal(await selected(), 3);
      await page.keyboard.press("Enter");
      await page.locator('[data-view="settings"]').waitFor();
      assert.equal(await isOpen(page), false);
      // A click runs its entry: a recent recording opens in the library.
      await openWith(page);
      await page.locator('[data-entry="recent-13"]').click();
      await page.locator('[data-view="library"]').waitFor();
      assert.equal(await isOpen(page), false);
    } finally {
      await close();
    }
  });

  test("Tab and Shift+Tab cycle over the field and the enabled options", async () => {
    const { page, close } = await signedIn({ start_recording: { value: 8, delayMs: 100_000 } });
    try {
      await page.clock.install();
      await page.getByText("Разбор стоп-листа").first().waitFor();
      await page.keyboard.press("Control+r"); // the toggle entry is disabled while starting
      await openWith(page);
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement!;
          return el.getAttribute("role") === "combobox" ? "field" : el.getAttribute("data-entry");
        });
      const forward = ["navigate-record", "navigate-library", "navigate-settings", "recent-14", "recent-13", "recent-12", "field"];
      for (const expected of forward) {
        await page.keyboard.press("Tab");
        assert.equal(await focused(), expected);
      }
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focused(), "recent-12", "Shift+Tab on the field goes to the last");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focused(), "recent-13");
      // A focused option runs through its own activation.
      await page.keyboard.press("Enter");
      await page.locator('[data-view="library"]').waitFor();
      assert.equal(await isOpen(page), false);
    } finally {
      await close();
    }
  });

  test("Escape and a press on the backdrop close it and give the focus back; the panel itself does not", async () => {
    const { page, close } = await signedIn();
    try {
      const paletteButton = page.getByRole("button", { name: "Открыть палитру команд" });
      await paletteButton.focus();
      await page.keyboard.press("Control+k");
      await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "combobox");
      await page.keyboard.press("Escape");
      await settle(page);
      assert.equal(await isOpen(page), false);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Открыть палитру команд");

      await paletteButton.click();
      await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "combobox");
      const panel = (await page.locator(".command-palette-panel").boundingBox())!;
      await page.mouse.click(panel.x + 20, panel.y + panel.height - 10);
      assert.equal(await isOpen(page), true, "a press inside the panel keeps it");
      await page.mouse.click(panel.x + panel.width / 2, panel.y + panel.height + 40);
      await settle(page);
      assert.equal(await isOpen(page), false);
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Открыть палитру команд");
    } finally {
      await close();
    }
  });

  test("each opening starts afresh: empty query, first entry", async () => {
    const { page, close } = await signedIn();
    try {
      await page.getByText("Разбор стоп-листа").first().waitFor();
      await openWith(page);
      await field(page).fill("настройки");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Escape");
      await openWith(page);
      assert.equal(await field(page).inputValue(), "");
      assert.equal((await options(page)).length, 7);
      assert.equal((await options(page)).findIndex((o) => o.selected), 0);
    } finally {
      await close();
    }
  });
});
