// React's work in the page runs on the page's setImmediate, over the window's messages to itself,
// and not on a MessageChannel, whose messages the real window delivers late.
import assert from "node:assert/strict";
import { test } from "node:test";
import { sharedChromium } from "./support/chromium";
import { openLibrary, recording, until } from "./support/library";

const chromium = sharedChromium();

// Before the page's scripts: counts the channels made.
const WATCH = `
  window.__channels = 0;
  const Channel = window.MessageChannel;
  window.MessageChannel = class extends Channel { constructor() { super(); window.__channels++; } };
`;

test("the page's React work goes through setImmediate: in order, each in a task of its own, unseen by the page's other message listeners", async () => {
  // The frame drawn and the library entered and searched: React scheduled and ran its work without a channel.
  const lib = await openLibrary(chromium, { rows: [recording(2, { window_title: "Планёрка" }), recording(1)], initScript: WATCH });
  const { page } = lib;
  try {
    await page.getByPlaceholder("Найти запись…").fill("план");
    await until(() => page.locator(".library-count").innerText(), (t) => t === "1", "the deferred list filtered");
    const order = await page.evaluate(
      () =>
        new Promise<{ log: string[]; seen: unknown[] }>((done) => {
          const log: string[] = [];
          // A listener of the page's own, which sees the window's other messages.
          const seen: unknown[] = [];
          addEventListener("message", (e) => seen.push(e.data));
          const later = (window as unknown as { setImmediate(run: () => void): void }).setImmediate;
          later(() => {
            log.push("first");
            queueMicrotask(() => log.push("first's microtask"));
          });
          later(() => log.push("second"));
          log.push("caller");
          postMessage("theirs", "*");
          later(() => done({ log, seen }));
        }),
    );
    assert.deepEqual(order, { log: ["caller", "first", "first's microtask", "second"], seen: ["theirs"] });
    assert.equal(await page.evaluate(() => (window as unknown as { __channels: number }).__channels), 0);
  } finally {
    await lib.close();
  }
});
