// Toasts in Chromium: the stack's size, each toast's own timers under page.clock, the live region,
// texts shown literally, and what happens without a mounted stack.
import assert from "node:assert/strict";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { openPage, sharedChromium } from "./support/chromium";
import { toastTexts as shown } from "./support/settle";

const chromium = sharedChromium();

async function open(options: { reducedMotion?: boolean } = {}) {
  const opened = await openPage(chromium, { app: false, clock: true, standIn: false });
  if (options.reducedMotion) await opened.page.emulateMedia({ reducedMotion: "reduce" });
  return opened;
}

const mountStack = (page: Page, id = "stack") =>
  page.evaluate((id) => window.__TEST__.ui.mount(id, "ToastStack"), id);
const toast = (page: Page, ...texts: string[]) =>
  page.evaluate((texts) => texts.forEach((t) => window.__TEST__.ui.toast.showToast(t)), texts);

test("six toasts raised at once leave the newest four, newest at the bottom", async () => {
  const { page, close } = await open();
  try {
    await mountStack(page);
    await toast(page, "1", "2", "3", "4", "5", "6");
    assert.deepEqual(await shown(page), ["3", "4", "5", "6"]);
    const boxes = await page.$$eval(".toast-item", (els) => els.map((e) => e.getBoundingClientRect().bottom));
    assert.ok(boxes.every((b, i) => i === 0 || b > boxes[i - 1]), "each newer toast below the older");
    const stack = await page.$eval(".toast-stack", (e) => {
      const r = e.getBoundingClientRect();
      return { right: innerWidth - r.right, bottom: innerHeight - r.bottom, events: getComputedStyle(e).pointerEvents };
    });
    assert.deepEqual(stack, { right: 24, bottom: 24, events: "none" });
  } finally {
    await close();
  }
});

test("each toast closes at +3,700 ms and is gone at +4,000 ms, whatever happens to the others", async () => {
  const { page, close } = await open();
  try {
    await mountStack(page);
    await toast(page, "A");
    await page.clock.runFor(1000);
    // B to E arrive at +1,000 ms and push A out at once.
    await toast(page, "B", "C");
    assert.deepEqual(await shown(page), ["A", "B", "C"]);
    await toast(page, "D", "E");
    assert.deepEqual(await shown(page), ["B", "C", "D", "E"]);
    // A's own timers fire (at +3,700 and +4,000) and touch none of the others.
    await page.clock.runFor(2700);
    assert.deepEqual(await shown(page), ["B", "C", "D", "E"]);
    await page.clock.runFor(300);
    assert.deepEqual(await shown(page), ["B", "C", "D", "E"]);
    await toast(page, "F");
    assert.deepEqual(await shown(page), ["C", "D", "E", "F"]);
    // Now +4,000 ms: B..E were raised at +1,000.
    await page.clock.runFor(699);
    assert.deepEqual(await shown(page), ["C", "D", "E", "F"]);
    await page.clock.runFor(1);
    assert.deepEqual(await shown(page), ["~C", "~D", "~E", "F"]);
    await page.clock.runFor(299);
    assert.deepEqual(await shown(page), ["~C", "~D", "~E", "F"]);
    await page.clock.runFor(1);
    assert.deepEqual(await shown(page), ["F"]);
    // F was raised at +4,000, a second ago.
    await page.clock.runFor(2699);
    assert.deepEqual(await shown(page), ["F"]);
    await page.clock.runFor(1);
    assert.deepEqual(await shown(page), ["~F"]);
    await page.clock.runFor(299);
    assert.deepEqual(await shown(page), ["~F"]);
    await page.clock.runFor(1);
    assert.deepEqual(await shown(page), []);
  } finally {
    await close();
  }
});

test("a polite live region of status elements, texts shown literally", async () => {
  const { page, close } = await open();
  try {
    await mountStack(page);
    const hostile = '<img src=x onerror="window.__pwned=1"><b>жирный</b>';
    await toast(page, hostile);
    assert.deepEqual(await shown(page), [hostile]);
    const r = await page.evaluate(() => {
      const stack = document.querySelector(".toast-stack")!;
      const item = stack.querySelector(".toast-item")!;
      return {
        live: stack.getAttribute("aria-live"),
        relevant: stack.getAttribute("aria-relevant"),
        role: item.getAttribute("role"),
        parts: [...item.children].map((c) => c.className),
        markup: stack.querySelectorAll("img, b").length,
        pwned: "__pwned" in window,
      };
    });
    assert.deepEqual(r, {
      live: "polite",
      relevant: "additions",
      role: "status",
      parts: ["toast-icon", "toast-text", "toast-lifetime"],
      markup: 0,
      pwned: false,
    });
  } finally {
    await close();
  }
});

test("with no stack mounted a toast is dropped; an unmounted stack cancels its timers", async () => {
  const { page, close } = await open();
  try {
    await toast(page, "before any stack");
    await mountStack(page, "first");
    assert.deepEqual(await shown(page), []);
    await toast(page, "first stack");
    assert.deepEqual(await shown(page), ["first stack"]);
    await page.evaluate(() => window.__TEST__.ui.unmount("first"));
    await toast(page, "between stacks");
    await mountStack(page, "second");
    assert.deepEqual(await shown(page), []);
    await page.clock.runFor(1000);
    await toast(page, "second stack");
    // The first stack's timers (due at +3,700 and +4,000) are gone with it.
    await page.clock.runFor(3000);
    assert.deepEqual(await shown(page), ["second stack"]);
    await page.clock.runFor(700);
    assert.deepEqual(await shown(page), ["~second stack"]);
  } finally {
    await close();
  }
});

test("the lifetime bar empties over 4 s; with reduced motion it stands at full width and 35 % opacity", async () => {
  for (const reducedMotion of [false, true]) {
    const { page, close } = await open({ reducedMotion });
    try {
      await mountStack(page);
      await toast(page, "bar");
      await shown(page);
      const bar = await page.$eval(".toast-lifetime", (e) => {
        const s = getComputedStyle(e);
        return {
          name: s.animationName,
          duration: s.animationDuration,
          timing: s.animationTimingFunction,
          opacity: s.opacity,
          transform: s.transform,
          height: e.getBoundingClientRect().height,
          // Drawn width (after any transform) against the toast's inner width.
          fullWidth: Math.abs(e.getBoundingClientRect().width - e.parentElement!.clientWidth) < 0.5,
        };
      });
      if (reducedMotion) {
        assert.equal(bar.name, "none");
        assert.equal(bar.opacity, "0.35");
        assert.equal(bar.transform, "none");
        assert.ok(bar.fullWidth);
      } else {
        assert.equal(bar.name, "toast-lifetime");
        assert.equal(bar.duration, "4s");
        assert.equal(bar.timing, "linear");
        assert.equal(bar.opacity, "1");
      }
      assert.equal(bar.height, 2);
    } finally {
      await close();
    }
  }
});
