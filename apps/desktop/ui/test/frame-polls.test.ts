// The frame's polls, analysis events, capture defaults and the record toggle, in Chromium with the
// stand-in and a paused clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { fixtureAnswers, sharedChromium } from "./support/chromium";
import { callLog, countCalls, setAnswer, settle, toastTexts } from "./support/frame";
import { openSignedIn } from "./support/signed-in";
import type { Answer } from "./support/standin";

const chromium = sharedChromium();
const rows = fixtureAnswers().list_recordings.value as Record<string, unknown>[];

const PROBE = "window.__BRINDLE_PROBE__ = { listChanges: 0 };";
type Probe = { listChanges: number; items?: { id: number; progress: unknown }[]; detailTab?: string };
const probe = (page: Page) => page.evaluate(() => (window as unknown as { __BRINDLE_PROBE__: Probe }).__BRINDLE_PROBE__);

const heading = (page: Page) => page.locator(".app-header-heading").textContent();
const ctrlR = (page: Page) => page.keyboard.press("Control+r");

describe("polls", () => {
  test("a recording-state answer asked for before a start completed does not undo the start", async () => {
    const { page, close } = await openSignedIn(chromium, {
      clock: true,
      answers: { recording_state: { value: null, delayMs: 1000 }, start_recording: { value: 8 } },
    });
    try {
      await ctrlR(page);
      await settle(page);
      assert.equal(await heading(page), "Запись #8");
      await page.clock.runFor(1000); // the poll sent at mount answers null
      await settle(page);
      assert.equal(await heading(page), "Запись #8");
      // A poll sent after the start applies: the recording ended elsewhere.
      await page.clock.runFor(2000);
      await settle(page);
      await page.clock.runFor(1000);
      await settle(page);
      assert.notEqual(await heading(page), "Запись #8");
    } finally {
      await close();
    }
  });

  test("the state is asked every 2 s and a found recording shows with no start time", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true, answers: { list_recordings: { value: [] } } });
    try {
      assert.equal(await countCalls(page, "recording_state"), 1);
      await setAnswer(page, "recording_state", { value: 5 });
      await page.clock.runFor(2000);
      await settle(page);
      assert.equal(await countCalls(page, "recording_state"), 2);
      assert.equal(await heading(page), "Запись #5");
      assert.equal(await page.locator(".recording-timer").textContent(), "--:--:--");
      await page.clock.runFor(3000);
      assert.equal(await page.locator(".recording-timer").textContent(), "--:--:--");
      // A failing poll keeps the last good state.
      await setAnswer(page, "recording_state", { error: "state: busy" });
      await page.clock.runFor(2000);
      await settle(page);
      assert.equal(await heading(page), "Запись #5");
      assert.deepEqual(await toastTexts(page), []);
      await setAnswer(page, "recording_state", { value: null });
      await page.clock.runFor(2000);
      await settle(page);
      assert.equal(await heading(page), "Готов к записи");
      assert.equal(await page.locator(".recording-timer").count(), 0);
    } finally {
      await close();
    }
  });

  test("no list is asked while the page is hidden; the first tick after shows asks again", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true });
    try {
      assert.equal(await countCalls(page, "list_recordings"), 1);
      await page.evaluate(() => window.__STANDIN__!.setVisibility("hidden"));
      await page.clock.runFor(30_000);
      assert.equal(await countCalls(page, "list_recordings"), 1);
      await page.evaluate(() => window.__STANDIN__!.setVisibility("visible"));
      await settle(page);
      assert.equal(await countCalls(page, "list_recordings"), 1, "not at once");
      await page.clock.runFor(10_000);
      assert.equal(await countCalls(page, "list_recordings"), 2);
    } finally {
      await close();
    }
  });

  test("an equal list keeps its identity; any compared field but is_lesson makes a new one", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true, initScript: PROBE });
    try {
      await settle(page);
      const first = (await probe(page)).listChanges; // the empty list at mount, then the loaded one
      assert.equal(first, 2);
      const poll = async () => {
        await page.clock.runFor(10_000);
        await settle(page);
        return (await probe(page)).listChanges;
      };
      assert.equal(await poll(), 2, "the same rows again");
      await setAnswer(page, "list_recordings", { value: rows.map((r) => ({ ...r, is_lesson: !r.is_lesson })) });
      assert.equal(await poll(), 2, "is_lesson is not compared");
      const changes: [string, unknown][] = [
        ["status", "analyzing"],
        ["duration_ms", 1],
        ["analysis_error", "x"],
        ["deliverable_path", "/d/x.mp4"],
        ["video_first_pts_ms", 33],
      ];
      let expected = 2;
      for (const [key, value] of changes) {
        await setAnswer(page, "list_recordings", { value: rows.map((r, i) => (i === 1 ? { ...r, [key]: value } : r)) });
        expected += 1;
        assert.equal(await poll(), expected, key);
      }
      await setAnswer(page, "list_recordings", { value: rows.slice(1) });
      assert.equal(await poll(), expected + 1, "a shorter list");
    } finally {
      await close();
    }
  });
});

describe("analysis events", () => {
  test("progress is kept per recording until its analysis is done; done reloads and toasts only a failure with a text", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true, initScript: PROBE });
    try {
      await settle(page);
      const emit = (name: string, payload: unknown) =>
        page.evaluate(([n, p]) => window.__STANDIN__!.emit(n as string, p), [name, payload] as const);
      const progressOf = async (id: number) => (await probe(page)).items!.find((i) => i.id === id)!.progress;
      assert.equal(await emit("analysis-progress", { recording_id: 2, stage: "transcribing", percent: 40 }), 1);
      await emit("analysis-progress", { recording_id: 2, stage: "reporting", percent: 80 });
      await settle(page);
      assert.deepEqual(await progressOf(2), { stage: "reporting", percent: 80 });
      assert.equal(await progressOf(1), null);

      const cases: [{ recording_id: number; ok: boolean; error: string | null }, string[]][] = [
        [{ recording_id: 2, ok: true, error: null }, []],
        [{ recording_id: 7, ok: false, error: "deepgram: HTTP 402: quota" }, ["Обработка #7: deepgram: HTTP 402: quota"]],
        [{ recording_id: 9, ok: false, error: "" }, []],
        [{ recording_id: 9, ok: false, error: null }, []],
      ];
      for (const [done, toasts] of cases) {
        const before = await countCalls(page, "list_recordings");
        await emit("analysis-done", done);
        await settle(page);
        assert.equal(await countCalls(page, "list_recordings"), before + 1, JSON.stringify(done));
        assert.deepEqual(await toastTexts(page), toasts, JSON.stringify(done));
        await page.clock.runFor(4000);
      }
      assert.equal(await progressOf(2), null);
    } finally {
      await close();
    }
  });
});

describe("capture defaults and the record toggle", () => {
  const screen = { id: "0x1a", kind: "screen", label: "Экран 1", width: 1280, height: 720 };
  const screen2 = { id: "0x2b", kind: "screen", label: "Экран 2", width: 1920, height: 1080 };
  const window1 = { id: "0x3a00007", kind: "window", label: "Созвон", width: 800, height: 600 };
  const cases: [string, Record<string, Answer>, { kind: string; source_id: string | null }][] = [
    [
      "a saved default",
      { list_capture_sources: { value: [screen, window1] }, get_default_capture: { value: { kind: "window", source_id: "0x3a00007", title: null } } },
      { kind: "window", source_id: "0x3a00007" },
    ],
    ["no sources and nothing saved", { list_capture_sources: { value: [] }, get_default_capture: { value: null } }, { kind: "none", source_id: null }],
    ["sources but no screen", { list_capture_sources: { value: [window1] }, get_default_capture: { value: null } }, { kind: "screen", source_id: null }],
    ["the first screen", { list_capture_sources: { value: [window1, screen2, screen] }, get_default_capture: { value: null } }, { kind: "screen", source_id: "0x2b" }],
    [
      "a failed listing leaves the initial choice",
      { list_capture_sources: { error: "x11: no display" }, get_default_capture: { value: { kind: "window", source_id: "0x3a00007", title: null } } },
      { kind: "screen", source_id: null },
    ],
  ];
  for (const [name, answers, capture] of cases) {
    test(`capture: ${name}`, async () => {
      // A paused clock: no state poll answers null between the start and the checks.
      const { page, close } = await openSignedIn(chromium, { clock: true, answers: { ...answers, start_recording: { value: 8 } } });
      try {
        await settle(page);
        await ctrlR(page);
        await page.locator(".recording-timer").waitFor();
        const start = (await callLog(page)).filter((c) => c.name === "start_recording");
        assert.deepEqual(start.map((c) => c.args), [{ capture: { ...capture, title: null } }]);
      } finally {
        await close();
      }
    });
  }

  test("start and stop: the timer counts from the start, a second press in flight is ignored, a stop reloads the list", async () => {
    const { page, close } = await openSignedIn(chromium, {
      clock: true,
      answers: { start_recording: { value: 8, delayMs: 500 }, stop_recording: { value: null, delayMs: 500 } },
    });
    try {
      await ctrlR(page);
      await ctrlR(page);
      await page.clock.runFor(500);
      await settle(page);
      assert.equal(await countCalls(page, "start_recording"), 1);
      assert.equal(await heading(page), "Запись #8");
      assert.equal(await page.locator(".recording-timer").textContent(), "00:00:00");
      await setAnswer(page, "recording_state", { value: 8 });
      await page.clock.runFor(3_725_000 - 1000);
      await page.clock.runFor(1000);
      assert.equal(await page.locator(".recording-timer").textContent(), "01:02:05");
      const lists = await countCalls(page, "list_recordings");
      await ctrlR(page);
      await ctrlR(page);
      await page.clock.runFor(500);
      await settle(page);
      assert.equal(await countCalls(page, "stop_recording"), 1);
      assert.equal(await countCalls(page, "list_recordings"), lists + 1);
      assert.equal(await page.locator(".recording-timer").count(), 0);
      assert.notEqual(await heading(page), "Запись #8");
    } finally {
      await close();
    }
  });

  test("a failed start or stop shows its text and keeps the state", async () => {
    const { page, close } = await openSignedIn(chromium, {
      clock: true,
      answers: { start_recording: { error: "нужна регистрация — войдите через Telegram" }, list_recordings: { value: [] } },
    });
    try {
      await ctrlR(page);
      await page.locator(".toast-item").waitFor();
      assert.deepEqual(await toastTexts(page), ["нужна регистрация — войдите через Telegram"]);
      assert.equal(await heading(page), "Готов к записи");
      await setAnswer(page, "start_recording", { value: 8 });
      await ctrlR(page);
      await page.locator(".recording-timer").waitFor();
      await setAnswer(page, "stop_recording", { error: "not recording" });
      await ctrlR(page);
      await page.getByText("not recording").waitFor();
      await settle(page);
      assert.equal(await heading(page), "Запись #8");
      assert.equal(await page.locator(".recording-timer").count(), 1);
    } finally {
      await close();
    }
  });
});
