// Pictures of the look in the whole frame (Chromium, the stand-in): four toasts, the violet accent in
// the light theme, and the settings view in its states. Each is looked at by hand; the asserts
// hold what the picture must show.
import assert from "node:assert/strict";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { fixtureAnswers, screenshotPath, sharedChromium } from "./support/chromium";
import { openSignedIn } from "./support/signed-in";
import type { Answer } from "./support/standin";

const chromium = sharedChromium();
const fixtures = fixtureAnswers();
const account = fixtures.get_account.value as Record<string, unknown>;
const settings = fixtures.get_ai_settings.value as Record<string, unknown>;
const LIGHT = `localStorage.setItem("ostrel-theme", "light");`;

// Motion settles before the picture: entries, the stagger and the toasts' entry.
const still = (page: Page) => page.waitForTimeout(700);

async function openSettingsView(page: Page) {
  await page.getByRole("button", { name: "Настройки", exact: true }).click();
  await page.locator(".settings-view").waitFor();
  await page.getByRole("button", { name: "Сохранить", exact: true }).waitFor();
  await still(page);
}

test("toasts-four.png: four failures at once, the newest at the bottom", async () => {
  const { page, close } = await openSignedIn(chromium, { answers: { list_recordings: { value: [] } } });
  try {
    await page.waitForFunction(() => (window.__STANDIN__?.listenerCount("analysis-done") ?? 0) > 0);
    await page.evaluate(() => {
      const texts = ["сеть: connection refused", "Deepgram: HTTP 401 Unauthorized", "ключ не задан", "OpenAI: превышена квота — попробуйте позже"];
      texts.forEach((error, i) => window.__STANDIN__!.emit("analysis-done", { recording_id: 11 + i, ok: false, error }));
    });
    await page.locator(".toast-item").nth(3).waitFor();
    await still(page);
    assert.deepEqual(await page.locator(".toast-text").allTextContents(), [
      "Обработка #11: сеть: connection refused",
      "Обработка #12: Deepgram: HTTP 401 Unauthorized",
      "Обработка #13: ключ не задан",
      "Обработка #14: OpenAI: превышена квота — попробуйте позже",
    ]);
    await page.screenshot({ path: screenshotPath("toasts-four.png") });
  } finally {
    await close();
  }
});

test("accent-violet-light.png: the violet account in the light theme", async () => {
  const violet = { ...account, accent: "violet" };
  const { page, close } = await openSignedIn(chromium, {
    initScript: LIGHT,
    answers: { get_account: { value: violet }, refresh_account: { value: violet } },
  });
  try {
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--primary") === "#8b6cf0");
    await page.mouse.move(700, 420);
    await still(page);
    const r = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains("dark"),
      ring: getComputedStyle(document.documentElement).getPropertyValue("--ring").trim(),
    }));
    assert.deepEqual(r, { dark: false, ring: "#ce3e0e" });
    await page.screenshot({ path: screenshotPath("accent-violet-light.png") });
  } finally {
    await close();
  }
});

const settingsShots: { file: string; answers?: Record<string, Answer>; light?: boolean; width?: number; check?: (page: Page) => Promise<void> }[] = [
  { file: "settings-account-dark-1280.png" },
  {
    file: "settings-own-keys-light-1280.png",
    light: true,
    answers: { get_ai_settings: { value: { ...settings, mode: "own", server_token: "test-token", deepgram_key: "dg-key" } } },
    check: async (page) => {
      await page.getByRole("button", { name: "Свои ключи", exact: true }).waitFor();
      await page.locator(".settings-view").evaluate((e) => (e.scrollTop = 560));
    },
  },
  {
    file: "settings-recording.png",
    answers: { recording_state: { value: 7 } },
    check: async (page) => {
      assert.equal(await page.locator(".settings-profile-names").getByRole("button", { name: "Сменить фото" }).isDisabled(), true);
      assert.equal(await page.getByLabel("Имя в Parlevo", { exact: true }).isDisabled(), true);
    },
  },
  { file: "settings-639.png", width: 639 },
];

for (const shot of settingsShots) {
  test(shot.file, async () => {
    const { page, close } = await openSignedIn(chromium, {
      initScript: shot.light ? LIGHT : undefined,
      viewport: { width: shot.width ?? 1280, height: 800 },
      answers: shot.answers,
    });
    try {
      await openSettingsView(page);
      await shot.check?.(page);
      await still(page);
      await page.screenshot({ path: screenshotPath(shot.file) });
    } finally {
      await close();
    }
  });
}
