// The page in the real window: the shell's test executable (GTK + WebKitGTK under the test services'
// X server) serving dist through its scheme and lookup.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { harnessFile, screenshotPath } from "./support/chromium";
import { RUSSIAN_AND_LATIN, SPECIMEN, USED_FACES, showLines, subsetOf } from "./support/font_sample";
import { loadScript, makeHome, pngPixel, startTesthost, type Testhost } from "./support/webkit";

describe("fonts in the real window", () => {
  const home = makeHome();
  let host: Testhost;
  before(async () => {
    host = await startTesthost(home.dir);
  });
  after(async () => {
    assert.equal(await host?.stop(), 0);
    home.remove();
  });

  // WebKit's resource timing leaves out custom-scheme requests; a face is fetched exactly when its
  // status leaves "unloaded", and each face is one subset file (its unicode-range tells which).
  test("a Russian and Latin screen loads the three families from their Cyrillic and Latin files only", async () => {
    const loaded = await host.eval<{ family: string; range: string }[]>(`${showLines(RUSSIAN_AND_LATIN, 28)} return ${USED_FACES};`);
    const subsets = loaded.map((f) => `${f.family}: ${subsetOf(f.family, f.range)}`).sort();
    // The monospace cyrillic-ext face is a data URL of the style sheet: WebKit decodes it without a
    // request (the table has no such file).
    assert.deepEqual(subsets, [
      "Inter Tight Variable: cyrillic", "Inter Tight Variable: latin",
      "JetBrains Mono Variable: cyrillic", "JetBrains Mono Variable: cyrillic-ext", "JetBrains Mono Variable: latin",
      "Oswald Variable: cyrillic", "Oswald Variable: latin",
    ]);
  });

  test("the specimen of the three faces in Cyrillic, Latin, Greek and Vietnamese", async () => {
    await host.eval(`${showLines(SPECIMEN)} return true;`);
    await host.snapshot(screenshotPath("page-fonts-webkit.png"));
  });
});

describe("the shell contract in the real window", () => {
  const home = makeHome();
  let host: Testhost;
  before(async () => {
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
  });
  after(async () => {
    await host?.stop();
    home.remove();
  });

  // Not in the test executable yet: the argument refusals come from the command layer's dispatcher
  // (its own dispatcher answers those names as unknown), the media address from the media server.
  const PENDING = [
    "a missing argument is refused, naming it and the command",
    "an argument of the wrong kind is refused",
    "convertFileSrc: the media address of a path, every other byte percent-encoded",
  ];

  test("the shell's part of the contract holds as it does for the stand-in", async () => {
    const results = await host.eval<{ name: string; ok: boolean; detail: string }[]>("return await window.__TEST__.runContract();");
    assert.ok(results.length >= 7);
    assert.deepEqual(results.filter((r) => !r.ok && !PENDING.includes(r.name)), []);
  });

  test("the bridge reaches the shell: a result, a plain-string failure, an event", async () => {
    const r = await host.eval<[unknown, string, unknown[]]>(`
      const b = window.__TEST__.bridge;
      const got = [];
      const undo = await b.onAnalysisProgress((p) => got.push(p));
      await window.__BRINDLE__.core.invoke("test_emit", { names: ["analysis-progress"], count: 2 });
      for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
      undo();
      return [await b.appVersion(), await b.stopRecording().then(() => "resolved", (e) => typeof e + ": " + e), got];
    `);
    assert.equal(r[0], "0.1.13");
    assert.equal(r[1], "string: not recording");
    assert.deepEqual(r[2], [{ thread: 0, seq: 0 }, { thread: 0, seq: 1 }]);
  });
});

describe("the theme across starts", () => {
  const home = makeHome();
  after(() => home.remove());

  test('"light" stored in one run holds at the next start, from the first page pixels on', async () => {
    const first = await startTesthost(home.dir);
    const dark = await first.eval<boolean>(`
      localStorage.setItem("ostrel-theme", "light");
      return document.documentElement.classList.contains("dark");
    `);
    assert.equal(dark, true, "nothing stored: the first run is dark");
    assert.equal(await first.stop(), 0);

    const second = await startTesthost(home.dir);
    try {
      const shot = screenshotPath("page-theme-light-webkit.png");
      await second.snapshot(shot);
      const [r, g, b] = pngPixel(shot, 600, 600);
      assert.ok(r > 200 && g > 200 && b > 200, `light background, got ${r},${g},${b}`);
      assert.equal(await second.eval<string>("return document.documentElement.className"), "");
    } finally {
      assert.equal(await second.stop(), 0);
    }
  });
});
