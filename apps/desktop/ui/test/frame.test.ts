// The frame in Chromium with the stand-in: header texts per view and state, the account button,
// the rail, the library's opening tab, the pointer glow, hostile texts, and the screenshots.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { fixtureAnswers, openPage, screenshotPath, sharedChromium } from "./support/chromium";
import { setAnswer, settle, toastTexts } from "./support/frame";
import { openSignedIn } from "./support/signed-in";
import type { Answer } from "./support/standin";

const chromium = sharedChromium();
const fixtures = fixtureAnswers();
const account = fixtures.get_account.value as Record<string, unknown>;
const rows = fixtures.list_recordings.value as Record<string, unknown>[];
const settings = fixtures.get_ai_settings.value as Record<string, unknown>;

const PROBE = "window.__BRINDLE_PROBE__ = { listChanges: 0 };";
type Probe = { detailTab?: string; selectedId?: number | null };
const probe = (page: Page) => page.evaluate(() => (window as unknown as { __BRINDLE_PROBE__: Probe }).__BRINDLE_PROBE__);

const header = async (page: Page) => ({
  kicker: await page.locator(".app-header-kicker").textContent(),
  heading: await page.locator(".app-header-heading").textContent(),
  dot: await page.locator(".app-header-kicker .header-live-dot").count(),
});

const rail = (page: Page, label: string) => page.getByRole("navigation", { name: "Основная навигация" }).getByRole("button", { name: label, exact: true });

describe("the header", () => {
  test("kicker and heading per view and recording state", async () => {
    const newest = { ...rows[0], window_title: "Созвон с командой" };
    const { page, close } = await openSignedIn(chromium, {
      clock: true,
      answers: { list_recordings: { value: [] }, start_recording: { value: 8 } },
    });
    try {
      assert.deepEqual(await header(page), { kicker: "Готов", heading: "Готов к записи", dot: 0 });
      await setAnswer(page, "list_recordings", { value: [newest, ...rows.slice(1)] });
      await page.clock.runFor(10_000);
      await rail(page, "Библиотека").click();
      assert.deepEqual(await header(page), { kicker: "Библиотека", heading: "Все записи", dot: 0 });
      await rail(page, "Запись").click();
      await page.getByText("Созвон с командой").first().waitFor();
      assert.deepEqual(await header(page), { kicker: "Готов", heading: "Созвон с командой", dot: 0 });
      await page.keyboard.press("Control+r");
      await page.locator(".recording-timer").waitFor();
      assert.deepEqual(await header(page), { kicker: "Идёт запись", heading: "Запись #8", dot: 1 });
      await rail(page, "Настройки").click();
      assert.deepEqual(await header(page), { kicker: "Настройки", heading: "Настройки", dot: 0 });
      assert.equal(await page.locator(".recording-timer").count(), 1, "the timer shows on every view while recording");
      await rail(page, "Библиотека").click();
      assert.deepEqual(await header(page), { kicker: "Библиотека", heading: "Все записи", dot: 0 });
    } finally {
      await close();
    }
  });

  test("the palette button: its names and key hint; it opens the palette and does not close it", async () => {
    const { page, close } = await openSignedIn(chromium);
    try {
      const button = page.getByRole("button", { name: "Открыть палитру команд" });
      assert.deepEqual(
        await button.evaluate((b) => ({
          title: b.getAttribute("title"),
          keys: b.getAttribute("aria-keyshortcuts"),
          text: b.textContent,
          hint: b.querySelector(".key-hint")?.textContent,
        })),
        { title: "Палитра команд", keys: "Control+K Meta+K", text: "КомандыCtrl K", hint: "Ctrl K" },
      );
      await button.click();
      await page.getByRole("dialog").waitFor();
      await button.dispatchEvent("click");
      await settle(page);
      assert.equal(await page.getByRole("dialog").count(), 1);
    } finally {
      await close();
    }
  });
});

describe("the rail", () => {
  test("buttons with names, shortcuts and tooltips; the current page; the marker at index × 60 px", async () => {
    const { page, close } = await openSignedIn(chromium);
    try {
      const items: [string, string, string][] = [
        ["Запись", "Alt+1", "record"],
        ["Библиотека", "Alt+2", "library"],
        ["Настройки", "Alt+3", "settings"],
      ];
      for (const [index, [label, shortcut, view]] of items.entries()) {
        await rail(page, label).click();
        await page.locator(`[data-view="${view}"]`).waitFor();
        const state = await page.evaluate(() => ({
          current: [...document.querySelectorAll(".rail-button")].map((b) => b.getAttribute("aria-current")),
          marker: (document.querySelector(".rail-cursor") as HTMLElement).style.transform,
        }));
        assert.deepEqual(state.current, items.map((_, i) => (i === index ? "page" : null)));
        assert.equal(state.marker, `translateY(${index * 60}px)`);
        assert.equal(await rail(page, label).getAttribute("aria-keyshortcuts"), shortcut);
        assert.equal(await rail(page, label).getAttribute("title"), `${label} · ${shortcut}`);
      }
      // The marker moves 60 px per item in the laid-out rail, too: one button and one gap.
      const tops = await page.locator(".rail-button").evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect().top));
      assert.deepEqual([tops[1] - tops[0], tops[2] - tops[1]], [60, 60]);
    } finally {
      await close();
    }
  });

  test("the library opens on the transcript tab from the rail and a recent recording, on the report tab from the record view", async () => {
    const { page, close } = await openSignedIn(chromium, { initScript: PROBE });
    try {
      await rail(page, "Библиотека").click();
      await settle(page);
      assert.equal((await probe(page)).detailTab, "transcript");
      await page.keyboard.press("Alt+1");
      await page.keyboard.press("Control+k");
      await page.locator('[data-entry="recent-1"]').click();
      await page.locator('[data-view="library"]').waitFor();
      await settle(page);
      const shown = await probe(page);
      assert.equal(shown.detailTab, "transcript");
      assert.equal(shown.selectedId, 1);
      // The record view's "Открыть отчёт" opens the newest on the report tab; the rail then the transcript.
      await rail(page, "Запись").click();
      await page.getByRole("button", { name: "Открыть отчёт" }).click();
      await page.locator('[data-view="library"]').waitFor();
      await settle(page);
      assert.deepEqual([(await probe(page)).detailTab, (await probe(page)).selectedId], ["report", rows[0].id]);
      await rail(page, "Запись").click();
      await rail(page, "Библиотека").click();
      await settle(page);
      assert.deepEqual([(await probe(page)).detailTab, (await probe(page)).selectedId], ["transcript", rows[0].id]);
    } finally {
      await close();
    }
  });
});

describe("the account button", () => {
  const cases: [string, Record<string, unknown>, { tooltip: string; letter?: string; src?: string }][] = [
    ["a display name, trimmed", { display_name: "  анна  ", telegram_username: "anna" }, { tooltip: "анна", letter: "А" }],
    ["a blank display name gives the user name", { display_name: "   ", telegram_username: "ivan" }, { tooltip: "@ivan", letter: "I" }],
    ["neither", { display_name: null, telegram_username: null }, { tooltip: "Кабинет", letter: "К" }],
    ["an avatar address", { avatar_b64: "data:image/png;base64,iVBORw0KGgo=" }, { tooltip: "Анна", src: "data:image/png;base64,iVBORw0KGgo=" }],
    ["bare Base64", { avatar_b64: "/9j/4AAQSkZJRg==" }, { tooltip: "Анна", src: "data:image/jpeg;base64,/9j/4AAQSkZJRg==" }],
  ];
  for (const [name, fields, expected] of cases) {
    test(name, async () => {
      const { page, close } = await openSignedIn(chromium, { answers: { refresh_account: { value: { ...account, ...fields } } } });
      try {
        const button = page.locator(".account-button");
        assert.equal(await button.getAttribute("title"), expected.tooltip);
        if (expected.letter !== undefined) {
          assert.equal(await button.locator(".account-letter").textContent(), expected.letter);
          assert.equal(await button.locator("img").count(), 0);
        } else {
          assert.equal(await button.locator("img").getAttribute("src"), expected.src);
        }
        await button.click();
        await page.locator('[data-view="settings"]').waitFor();
      } finally {
        await close();
      }
    });
  }

  test("the account's accent colours the frame; an unknown one gives ember", async () => {
    for (const [accent, swatch] of [
      ["violet", "#8b6cf0"],
      ["teal", "#e86f3a"],
    ]) {
      const { page, close } = await openSignedIn(chromium, { answers: { refresh_account: { value: { ...account, accent } } } });
      try {
        await settle(page);
        assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--primary")), swatch);
      } finally {
        await close();
      }
    }
  });
});

describe("the pointer glow", () => {
  const moves = async (page: Page, points: [number, number][]) => {
    for (const [x, y] of points) await page.mouse.move(x, y);
  };
  const position = (page: Page) =>
    page.evaluate(() => {
      const area = document.querySelector<HTMLElement>(".app-main")!;
      return [area.style.getPropertyValue("--mx"), area.style.getPropertyValue("--my")];
    });

  test("one write per animation frame, of the latest position relative to the area", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true });
    try {
      const box = (await page.locator(".app-main").boundingBox())!;
      await moves(page, [
        [box.x + 10, box.y + 10],
        [box.x + 200, box.y + 120],
        [box.x + 300, box.y + 150],
      ]);
      assert.deepEqual(await position(page), ["", ""], "nothing before the frame");
      await page.clock.runFor(20);
      assert.deepEqual(await position(page), ["300px", "150px"]);
    } finally {
      await close();
    }
  });

  test("with reduced motion asked for, nothing follows the pointer", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true });
    try {
      await page.emulateMedia({ reducedMotion: "reduce" });
      const box = (await page.locator(".app-main").boundingBox())!;
      await moves(page, [
        [box.x + 50, box.y + 60],
        [box.x + 70, box.y + 80],
      ]);
      await page.clock.runFor(50);
      assert.deepEqual(await position(page), ["", ""]);
      // Followed live: asked for no longer, the glow follows again.
      await page.emulateMedia({ reducedMotion: "no-preference" });
      await moves(page, [[box.x + 90, box.y + 100]]);
      await page.clock.runFor(20);
      assert.deepEqual(await position(page), ["90px", "100px"]);
    } finally {
      await close();
    }
  });
});

describe("hostile texts", () => {
  const hostile = '<img src=x onerror="window.__pwned=1"><b>x</b>';

  test("a toast, a recording title, an account name and the gate's status show literally and run nothing", async () => {
    const { page, close } = await openSignedIn(chromium, {
      answers: {
        refresh_account: { value: { ...account, display_name: hostile } },
        list_recordings: { value: [{ ...rows[0], window_title: hostile }, ...rows.slice(1)] },
        start_recording: { error: hostile },
      },
    });
    try {
      await page.getByText(hostile).first().waitFor();
      await page.keyboard.press("Control+r");
      await page.locator(".toast-item").waitFor();
      assert.deepEqual(await toastTexts(page), [hostile]);
      assert.equal(await page.locator(".app-header-heading").textContent(), hostile);
      assert.equal(await page.locator(".account-button").getAttribute("title"), hostile);
      assert.equal(await page.locator(".account-letter").textContent(), "<");
      await page.keyboard.press("Control+k");
      await page.locator(".command-palette-option", { hasText: hostile }).waitFor();
      assert.equal(await page.locator('img[src="x"], [onerror], .app-header b, .toast-stack b, .command-palette-panel b').count(), 0);
      assert.equal(await page.evaluate(() => "__pwned" in window), false);
    } finally {
      await close();
    }

    const gate = await openPage(chromium, {
      standIn: { answers: { get_ai_settings: { value: { ...settings, server_token: "" } }, auth_start: { error: hostile } } },
    });
    try {
      await gate.page.locator(".login-gate-button").click();
      await gate.page.locator(".login-gate-status").waitFor();
      assert.equal(await gate.page.locator(".login-gate-status").textContent(), hostile);
      assert.equal(await gate.page.locator('img[src="x"], [onerror], .login-gate-status b').count(), 0);
      assert.equal(await gate.page.evaluate(() => "__pwned" in window), false);
    } finally {
      await gate.close();
    }
  });
});

describe("screenshots", () => {
  const light = `localStorage.setItem("ostrel-theme", "light");`;
  const gateAnswers: Record<string, Answer> = {
    get_ai_settings: { value: { ...settings, server_token: "" } },
    auth_claim: { value: { status: "pending" }, delayMs: 60_000 },
  };
  const shots: [string, "gate" | "record", string | undefined, number][] = [
    ["gate-dark-1280.png", "gate", undefined, 1280],
    ["gate-light-1280.png", "gate", light, 1280],
    ["record-idle-dark-1280.png", "record", undefined, 1280],
    ["record-idle-light-1280.png", "record", light, 1280],
    ["record-639.png", "record", undefined, 639],
  ];
  for (const [file, screen, initScript, width] of shots) {
    test(file, async () => {
      const viewport = { width, height: 800 };
      const opened =
        screen === "gate"
          ? await openPage(chromium, { standIn: { answers: gateAnswers }, initScript, viewport })
          : await openSignedIn(chromium, { initScript, viewport });
      const { page, close } = opened;
      try {
        await page.emulateMedia({ reducedMotion: "reduce" });
        if (screen === "gate") {
          await page.locator(".login-gate-button").click();
          await page.locator(".login-gate-link").waitFor();
        } else {
          await page.getByText("Планёрка").first().waitFor();
        }
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: screenshotPath(file) });
        if (width === 639) {
          const railWidth = await page.locator(".app-rail").evaluate((r) => r.getBoundingClientRect().width);
          assert.equal(railWidth, 56, "3.5 rem at most 639 px wide");
        }
      } finally {
        await close();
      }
    });
  }
});
