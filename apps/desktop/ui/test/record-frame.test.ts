// The record view inside the application frame (Chromium, stand-in): leaving the view during a
// recording through the rail and coming back, the capture choice saved by the frame, and the
// screenshots of the view in its frame.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { screenshotPath, sharedChromium } from "./support/chromium";
import { openSignedIn } from "./support/signed-in";
import { TEST_PICTURE } from "./support/test-picture";

const chromium = sharedChromium();

const rail = (page: Page, label: string) =>
  page.getByRole("navigation", { name: "Основная навигация" }).getByRole("button", { name: label, exact: true });
const previewSwitches = (page: Page) =>
  page.evaluate(() =>
    window.__STANDIN__!.calls.filter((c) => c.name === "set_recording_preview_enabled").map((c) => (c.args as { enabled: boolean }).enabled),
  );
const clearCalls = (page: Page) => page.evaluate(() => void (window.__STANDIN__!.calls.length = 0));
const source = (id: string, kind: string, label: string) => ({ id, kind, label, width: 1920, height: 1080 });
const SOURCES = [
  source("s1", "screen", "Экран 1 (1920×1080)"),
  source("w1", "window", "Созвон — Планёрка"),
  source("w2", "window", "Почта"),
  source("w3", "window", "Очень длинное название окна редактора с документом о поставках и сроках"),
];

describe("the record view in the frame", () => {
  test("leaving the view during a recording switches its frames off; coming back switches them on", async () => {
    const { page, close } = await openSignedIn(chromium, { answers: { recording_state: { value: 5 } } });
    try {
      await page.locator('[data-view="record"] .record-view[data-recording="true"]').waitFor();
      await page.waitForFunction(() => window.__STANDIN__!.calls.some((c) => c.name === "set_recording_preview_enabled"));
      assert.equal((await previewSwitches(page)).at(-1), true);
      await clearCalls(page);
      await rail(page, "Библиотека").click();
      await page.locator('[data-view="library"]').waitFor();
      await page.waitForFunction(() => window.__STANDIN__!.calls.some((c) => c.name === "set_recording_preview_enabled"));
      assert.deepEqual(await previewSwitches(page), [false]);
      await clearCalls(page);
      await rail(page, "Запись").click();
      await page.locator('[data-view="record"]').waitFor();
      await page.waitForFunction(() => window.__STANDIN__!.calls.some((c) => c.name === "set_recording_preview_enabled"));
      assert.deepEqual(await previewSwitches(page), [true]);
    } finally {
      await close();
    }
  });

  test("a source chosen from the list is saved by the frame and previewed", async () => {
    const { page, close } = await openSignedIn(chromium, {
      answers: { list_capture_sources: { value: SOURCES }, get_default_capture: { value: null }, capture_thumbnail: { value: TEST_PICTURE } },
    });
    try {
      await page.locator('[data-view="record"]').waitFor();
      await page.getByRole("button", { name: "Окно" }).click();
      await page.locator('.picker-source[data-source-id="w2"]').click();
      await page.waitForFunction(() => window.__STANDIN__!.calls.some((c) => c.name === "start_preview" && (c.args as { sourceId: string }).sourceId === "w2"));
      const saved = await page.evaluate(() => window.__STANDIN__!.calls.filter((c) => c.name === "set_default_capture").map((c) => c.args));
      assert.deepEqual(saved, [{ kind: "window", sourceId: "w2" }]);
      assert.equal(await page.locator(".picker-kind.is-active").textContent(), "Окно");
    } finally {
      await close();
    }
  });
});

describe("screenshots", () => {
  test("record-picker-open.png", async () => {
    const { page, close } = await openSignedIn(chromium, {
      answers: {
        list_capture_sources: { value: SOURCES },
        get_default_capture: { value: { kind: "window", source_id: "w2", title: null } },
        capture_thumbnail: { value: TEST_PICTURE },
      },
    });
    try {
      await page.locator('[data-view="record"]').waitFor();
      await page.getByRole("button", { name: "Окно" }).click();
      await page.locator("img.source-thumbnail").nth(2).waitFor();
      await page.locator(".record-column").evaluate((c) => c.scrollTo(0, c.scrollHeight));
      await page.waitForTimeout(400);
      await page.screenshot({ path: screenshotPath("record-picker-open.png") });
    } finally {
      await close();
    }
  });

  test("record-recording-dark-1280.png", async () => {
    // A paused clock: no state poll can answer between the start and the stand-in's new answer.
    const { page, close } = await openSignedIn(chromium, {
      clock: true,
      viewport: { width: 1280, height: 800 },
      initScript: 'localStorage.setItem("ostrel-theme", "dark");',
      answers: {
        list_capture_sources: { value: SOURCES },
        get_default_capture: { value: { kind: "screen", source_id: "s1", title: null } },
        start_recording: { value: 12 },
      },
    });
    try {
      await page.locator('[data-view="record"]').waitFor();
      await page.getByLabel("Название созвона").fill("Планёрка с командой");
      await page.getByRole("button", { name: "Записать" }).click();
      await page.locator('.record-view[data-recording="true"]').waitFor();
      // The state poll answers what the native side would now.
      await page.evaluate(() => void (window.__STANDIN__!.answers.recording_state = { value: 12 }));
      await page.waitForFunction(() => window.__STANDIN__!.listenerCount("video-preview") > 0);
      await page.evaluate((jpeg) => window.__STANDIN__!.emit("video-preview", { jpeg_b64: jpeg, width: 1920, height: 1080 }), TEST_PICTURE);
      await page.clock.runFor(2500);
      await page.locator('.preview-box[data-has-frame="true"]').waitFor();
      await page.locator('.record-view[data-recording="true"]').waitFor();
      await page.screenshot({ path: screenshotPath("record-recording-dark-1280.png") });
    } finally {
      await close();
    }
  });
});
