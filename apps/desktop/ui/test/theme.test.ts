// The inline theme script in Chromium: the root element's "dark" class as it stands when the first
// frame is about to be drawn, for each state of the stored "ostrel-theme".
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPage, sharedChromium } from "./support/chromium";

const chromium = sharedChromium();

// Runs before the page's own scripts: prepares the storage and records the class at the first frame.
const firstFrame = (storage: string) => `
  ${storage}
  requestAnimationFrame(() => { window.__firstFrameDark = document.documentElement.classList.contains("dark"); });
`;

const cases: [string, string, boolean][] = [
  ["light stored", `localStorage.setItem("ostrel-theme", "light");`, false],
  ["dark stored", `localStorage.setItem("ostrel-theme", "dark");`, true],
  ["an empty value", `localStorage.setItem("ostrel-theme", "");`, true],
  ["nothing stored", `localStorage.removeItem("ostrel-theme");`, true],
  ["another value", `localStorage.setItem("ostrel-theme", "sepia");`, false],
  ["storage that throws on reading", `Storage.prototype.getItem = () => { throw new DOMException("denied", "SecurityError"); };`, true],
  ["no storage at all", `Object.defineProperty(window, "localStorage", { get() { throw new DOMException("denied", "SecurityError"); } });`, true],
];

for (const [name, storage, dark] of cases) {
  test(`${name}: ${dark ? "dark" : "not dark"} from the first frame on`, async () => {
    const { page, close } = await openPage(chromium, { standIn: false, initScript: firstFrame(storage) });
    try {
      await page.waitForFunction(() => "__firstFrameDark" in window);
      const r = await page.evaluate(() => ({
        first: (window as unknown as { __firstFrameDark: boolean }).__firstFrameDark,
        now: document.documentElement.className,
        rendered: document.getElementById("root")!.childElementCount,
      }));
      assert.equal(r.first, dark);
      assert.equal(r.now, dark ? "dark" : "", "the script adds the class and nothing else");
      assert.equal(r.rendered, 1, "the page still renders");
    } finally {
      await close();
    }
  });
}
