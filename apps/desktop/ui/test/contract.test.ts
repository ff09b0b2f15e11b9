// The page contract against the stand-in shell in Chromium; the real window runs the same checks.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, sharedChromium } from "./support/chromium";

const chromium = sharedChromium();

test("the stand-in shell keeps the shell's contract", async () => {
  const { page, close } = await openPage(chromium);
  try {
    const results = await page.evaluate(() => window.__TEST__.runContract());
    assert.ok(results.length >= 7);
    assert.deepEqual(results.filter((r) => !r.ok), []);
  } finally {
    await close();
  }
});
