// The page contract against the stand-in shell in Chromium; the real window runs the same checks.
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchChromium, openPage, serveDist } from "./support/chromium";

test("the stand-in shell keeps the shell's contract", async () => {
  const browser = await launchChromium();
  const server = await serveDist();
  try {
    const { page } = await openPage(browser, server);
    const results = await page.evaluate(() => window.__TEST__.runContract());
    assert.ok(results.length >= 7);
    assert.deepEqual(results.filter((r) => !r.ok), []);
  } finally {
    await browser.close();
    await server.close();
  }
});
