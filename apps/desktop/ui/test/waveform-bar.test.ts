// The waveform bar in Chromium, read back from its canvas at device pixel ratios 1 and 2: bar
// geometry, the played split, the playhead, the placeholder line, the speaker band, the colours'
// alpha; then seeking by keys and clicks and the slider's texts.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { sharedChromium } from "./support/chromium";
import { suitePage } from "./support/suite-page";

const chromium = sharedChromium();

// Fixed colours, so a pixel tells what drew it.
const COLOURS = "--primary:#ff0000;--muted-foreground:#0000ff;--foreground:#00ff00;";
const BOX = `width:640px;height:80px;${COLOURS}`;

interface Pixels {
  w: number;
  h: number;
  data: Uint8Array;
}

async function mount(page: Page, props: Record<string, unknown>, style = BOX) {
  await page.evaluate(([p, s]) => void window.__TEST__.libraryParts.mount("WaveformBar", p, { style: s }), [props, style] as const);
}

async function update(page: Page, props: Record<string, unknown>) {
  await page.evaluate((p) => window.__TEST__.libraryParts.update(p), props);
}

async function pixels(page: Page): Promise<Pixels> {
  const r = await page.evaluate(() => {
    const c = document.querySelector<HTMLCanvasElement>("#test-mount canvas")!;
    const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    let s = "";
    for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode(...d.subarray(i, i + 8192));
    return { w: c.width, h: c.height, b64: btoa(s) };
  });
  return { w: r.w, h: r.h, data: new Uint8Array(Buffer.from(r.b64, "base64")) };
}

const at = (p: Pixels, x: number, y: number) => {
  const i = (y * p.w + x) * 4;
  return [p.data[i], p.data[i + 1], p.data[i + 2], p.data[i + 3]];
};
const alpha = (p: Pixels, x: number, y: number) => at(p, x, y)[3];

// How much of device-pixel columns [from, to) of row y is covered, in pixels, for a fill whose
// full alpha is `full`.
function coverage(p: Pixels, y: number, from: number, to: number, full = 255): number {
  let sum = 0;
  for (let x = Math.max(0, from); x < Math.min(p.w, to); x += 1) sum += alpha(p, x, y) / full;
  return sum;
}

// Rows of column x that hold paint.
function paintedRows(p: Pixels, x: number, fromY = 0, toY = p.h): number {
  let n = 0;
  for (let y = fromY; y < toY; y += 1) if (alpha(p, x, y) > 0) n += 1;
  return n;
}

const near = (actual: number, expected: number, tolerance: number, what: string) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);

// Colours of translucent pixels come back through premultiplied alpha: a step or two off.
function rgbNear(actual: number[], expected: number[], what: string) {
  for (let k = 0; k < 3; k += 1) near(actual[k], expected[k], 2, `${what} channel ${k}`);
}

const H = 56;
const peaks160 = Array.from({ length: 160 }, (_, i) => (i === 3 ? 0 : 0.5));

for (const ratio of [1, 2]) {
  describe(`drawn at device pixel ratio ${ratio}`, () => {
    let page!: Page;
    suitePage(chromium, { standIn: false, deviceScaleFactor: ratio, viewport: { width: 900, height: 600 } }, (p) => (page = p));

    test("160 values in 640 px: the backing store, bar widths with 1 px gaps, the last at the right edge, 2 px for a 0", async () => {
      await mount(page, { peaks: peaks160, currentMs: 0, durationMs: 1000, onSeekMs: "spy:seek" });
      const p = await pixels(page);
      assert.deepEqual([p.w, p.h], [640 * ratio, H * ratio]);
      const css = await page.evaluate(() => {
        const c = document.querySelector<HTMLCanvasElement>("#test-mount canvas")!;
        return [c.style.width, c.style.height];
      });
      assert.deepEqual(css, ["640px", `${H}px`]);
      const w = (640 - 159) / 160;
      const y = (H / 2) * ratio + 2;
      // Unplayed bars are the muted colour at alpha 0.35.
      const full = Math.round(0.35 * 255);
      for (const i of [1, 2, 50, 80, 120, 158, 159]) {
        const x0 = i * (w + 1) * ratio;
        const cov = coverage(p, y, Math.floor(x0), Math.ceil(x0 + w * ratio), full);
        near(cov, w * ratio, 0.08 * ratio, `bar ${i} width`);
      }
      // Gaps stay empty: bars 10 to 19 and their gaps hold ten bars' width of paint.
      const from = Math.floor(10 * (w + 1) * ratio);
      near(coverage(p, y, from, Math.floor(20 * (w + 1) * ratio), full), 10 * w * ratio, 0.3 * ratio, "ten bars and gaps");
      // The last bar ends exactly at the right edge: its last column is fully covered.
      near(alpha(p, p.w - 1, y), full, 2, "right edge column");
      // Heights: a value 0.5 is 0.5 × (H − 12) = 22 px; a 0 still 2 px.
      const middle = (i: number) => Math.floor((i * (w + 1) + w / 2) * ratio);
      assert.equal(paintedRows(p, middle(50), 0, (H - 6) * ratio), 22 * ratio, "bar of 0.5");
      assert.equal(paintedRows(p, middle(3), 0, (H - 6) * ratio), 2 * ratio, "bar of 0");
      // Bars are centred on H / 2.
      assert.equal(alpha(p, middle(50), (H / 2 - 11) * ratio), full);
      assert.equal(alpha(p, middle(50), (H / 2 - 11) * ratio - 1), 0);
    });

    test("the played split and the playhead in the middle", async () => {
      await mount(page, { peaks: peaks160, currentMs: 500, durationMs: 1000, onSeekMs: "spy:seek" });
      const p = await pixels(page);
      const w = (640 - 159) / 160;
      const y = (H / 2 + 5) * ratio;
      const centre = (i: number) => Math.floor((i * (w + 1) + w / 2) * ratio);
      // (i + 0.5) / 160 <= 0.5 up to bar 79.
      assert.deepEqual(at(p, centre(0), y), [255, 0, 0, 255]);
      assert.deepEqual(at(p, centre(79), y), [255, 0, 0, 255]);
      const unplayed = at(p, centre(80), y);
      assert.deepEqual(unplayed.slice(0, 3), [0, 0, 255]);
      near(unplayed[3], 89, 1, "unplayed alpha");
      // Playhead: x = 0.5 × 640 − 0.5, 1.5 px wide, from y = 2 to H − 2, in the foreground colour.
      const top = 3 * ratio;
      near(coverage(p, top, 310 * ratio, 330 * ratio), 1.5 * ratio, 0.05 * ratio, "playhead width");
      assert.deepEqual(at(p, 320 * ratio, top), [0, 255, 0, 255]);
      assert.equal(alpha(p, 320 * ratio, 2 * ratio - 1), 0, "nothing above y = 2");
      assert.equal(alpha(p, 320 * ratio, 2 * ratio), 255);
      assert.equal(alpha(p, 320 * ratio, (H - 2) * ratio - 1), 255);
      assert.equal(alpha(p, 320 * ratio, (H - 2) * ratio), 0, "nothing below H − 2");
    });

    test("past the end: every bar played and the playhead at the right edge", async () => {
      await mount(page, { peaks: peaks160, currentMs: 5000, durationMs: 1000, onSeekMs: "spy:seek" });
      const p = await pixels(page);
      const w = (640 - 159) / 160;
      const y = (H / 2 + 5) * ratio;
      assert.deepEqual(at(p, Math.floor((159 * (w + 1) + w / 2) * ratio), y), [255, 0, 0, 255]);
      // From W − 0.5 to W + 1: half a pixel (one device pixel at ratio 2) inside the canvas.
      near(coverage(p, 3 * ratio, p.w - 10, p.w), 0.5 * ratio, 0.05 * ratio, "playhead inside");
      assert.deepEqual(at(p, p.w - 1, 3 * ratio).slice(0, 3), [0, 255, 0]);
    });

    test("no values and no duration: the dashed middle line, the playhead at −0.5, clicks do nothing", async () => {
      await mount(page, { peaks: null, currentMs: 0, durationMs: 0, onSeekMs: "spy:seek" });
      const p = await pixels(page);
      // A 1 px line centred on H / 2 in the muted colour at 0.35, 4 on and 4 off.
      const row = (H / 2) * ratio - (ratio === 2 ? 1 : 0);
      const full = ratio === 2 ? 89 : 45; // at ratio 1 the 1 px line covers two rows by half
      const dashes: boolean[] = [];
      for (let x = 10 * ratio; x < 600 * ratio; x += ratio) dashes.push(alpha(p, x + (ratio === 2 ? 1 : 0), row) > 0);
      for (let k = 0; k < dashes.length; k += 1) {
        const css = 10 + k;
        assert.equal(dashes[k], css % 8 < 4, `dash at x ${css}`);
      }
      near(alpha(p, 9 * ratio, row), full, 2, "dash alpha");
      assert.deepEqual(at(p, 9 * ratio, row).slice(0, 3), [0, 0, 255]);
      // Nothing but the line and the playhead: rows away from the middle are empty past the playhead.
      assert.equal(paintedRows(p, 98 * ratio), 2, "only the line in a column");
      // The playhead from −0.5 to 1: the first css pixel fully covered.
      near(coverage(p, 3 * ratio, 0, 5 * ratio), ratio, 0.05 * ratio, "playhead at −0.5");
      await page.mouse.click(300, 20);
      assert.deepEqual(await page.evaluate(() => window.__TEST__.libraryParts.calls.splice(0)), []);
    });

    test("no values with a position: the solid primary line up to the played fraction", async () => {
      await mount(page, { peaks: [], currentMs: 250, durationMs: 1000, onSeekMs: "spy:seek" });
      const p = await pixels(page);
      const y = (H / 2) * ratio - 1;
      for (const x of [1, 50, 100, 150]) assert.deepEqual(at(p, x * ratio, y), [255, 0, 0, 255], `solid at ${x}`);
      assert.deepEqual(at(p, 170 * ratio, y).slice(0, 3), [0, 0, 255], "dashed beyond 160");
      assert.equal(alpha(p, 165 * ratio, y), 0, "an off dash beyond 160");
    });

    test("speaker bands: fixed colours at 70 %, 4 px high at H − 5, at least 1 px wide", async () => {
      const bands = [
        { startPct: 0, endPct: 0.25, me: true },
        { startPct: 0.5, endPct: 0.5, me: false },
        { startPct: 0.75, endPct: 0.8, me: false },
      ];
      await mount(page, { peaks: peaks160, currentMs: 0, durationMs: 1000, onSeekMs: "spy:seek", speakerBands: bands });
      const p = await pixels(page);
      const y = (H - 3) * ratio;
      const me = at(p, 80 * ratio, y);
      near(me[3], 179, 1, "band alpha");
      rgbNear(me, [230, 73, 25], "me band");
      rgbNear(at(p, 490 * ratio, y), [91, 157, 218], "their band");
      assert.equal(paintedRows(p, 80 * ratio, (H - 8) * ratio), 4 * ratio, "4 px high from H − 5");
      assert.equal(alpha(p, 80 * ratio, (H - 5) * ratio), 179);
      assert.equal(alpha(p, 80 * ratio, (H - 1) * ratio), 0);
      near(coverage(p, y, 318 * ratio, 324 * ratio, 179), ratio, 0.05 * ratio, "an empty band is 1 px wide");
      near(coverage(p, y, 150 * ratio, 170 * ratio, 179), 10 * ratio, 0.05 * ratio, "band ends at 0.25 × W");
    });

    test("colours: alpha added to #rgb, #rrggbb and rgb(); an oklch() muted colour draws unplayed bars opaque", async () => {
      const forms = await page.evaluate(() => {
        const { withAlpha } = window.__TEST__.libraryParts.waveform;
        return [" #abc ", "#AABBCC", "rgb(1, 2, 3)", "rgb(1 2 3) ", "oklch(0.7 0.1 200)", "#abcd", "red"].map((c) => withAlpha(c, 0.35));
      });
      assert.deepEqual(forms, [
        "rgba(170,187,204,0.35)",
        "rgba(170,187,204,0.35)",
        "rgba(1, 2, 3, 0.35)",
        "rgba(1 2 3, 0.35)",
        "oklch(0.7 0.1 200)",
        "#abcd",
        "red",
      ]);
      for (const muted of ["oklch(0.6 0.2 260)", "rgb(0 0 255)"]) {
        await mount(page, { peaks: peaks160, currentMs: 0, durationMs: 1000, onSeekMs: "spy:seek" }, `width:640px;height:80px;--muted-foreground:${muted};`);
        const p = await pixels(page);
        const w = (640 - 159) / 160;
        assert.equal(alpha(p, Math.floor((100 * (w + 1) + w / 2) * ratio), (H / 2 + 5) * ratio), 255, `opaque with ${muted}`);
      }
      // Without the theme's properties the fixed fallbacks stand.
      await mount(page, { peaks: peaks160, currentMs: 1000, durationMs: 1000, onSeekMs: "spy:seek" }, "width:640px;height:80px;--primary:;--foreground:;--muted-foreground:;");
      const p = await pixels(page);
      assert.deepEqual(at(p, 5 * ratio, (H / 2 + 5) * ratio), [230, 73, 25, 255]);
    });

    test("resizing the container and changing the height redraw at the new size", async () => {
      await mount(page, { peaks: peaks160, currentMs: 0, durationMs: 1000, onSeekMs: "spy:seek" });
      await page.evaluate(() => (document.getElementById("test-mount")!.style.width = "400px"));
      await page.waitForFunction((r) => document.querySelector<HTMLCanvasElement>("#test-mount canvas")!.width === Math.floor(400 * r), ratio);
      await update(page, { height: 44 });
      const p = await pixels(page);
      assert.deepEqual([p.w, p.h], [400 * ratio, 44 * ratio]);
      const w = (400 - 159) / 160;
      near(alpha(p, p.w - 1, 22 * ratio), 89, 2, "last bar at the new right edge");
      assert.ok(w > 1);
    });
  });
}

describe("seeking and texts", () => {
  let page!: Page;
  suitePage(chromium, { standIn: false }, (p) => (page = p));

  const seeks = () => page.evaluate(() => window.__TEST__.libraryParts.calls.splice(0).map((c) => c.args[0]));

  test("keys on the focused bar: arrows by 5 s within 0..duration, Home, End; other keys left alone", async () => {
    await mount(page, { peaks: null, currentMs: 10_000, durationMs: 60_000, onSeekMs: "spy:seek" });
    await page.evaluate(() => {
      (window as unknown as { __prevented: string[] }).__prevented = [];
      window.addEventListener("keydown", (e) => {
        if (e.defaultPrevented) (window as unknown as { __prevented: string[] }).__prevented.push(e.key);
      });
    });
    await page.focus("[role=slider]");
    for (const key of ["ArrowLeft", "ArrowDown", "ArrowRight", "ArrowUp", "Home", "End", "a", "PageUp"]) await page.keyboard.press(key);
    assert.deepEqual(await seeks(), [5000, 5000, 15_000, 15_000, 0, 60_000]);
    assert.deepEqual(
      await page.evaluate(() => (window as unknown as { __prevented: string[] }).__prevented),
      ["ArrowLeft", "ArrowDown", "ArrowRight", "ArrowUp", "Home", "End"],
    );
    await update(page, { currentMs: 60_000 });
    await page.keyboard.press("ArrowUp");
    await update(page, { currentMs: 2000 });
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await seeks(), [60_000, 0]);
  });

  test("a click seeks to its fraction of the duration, rounded", async () => {
    await mount(page, { peaks: [0.2, 0.4], currentMs: 0, durationMs: 60_001, onSeekMs: "spy:seek" });
    await page.mouse.click(160, 20);
    await page.mouse.click(0, 20);
    await page.mouse.click(639, 20);
    assert.deepEqual(await seeks(), [15_000, 0, Math.round((639 / 640) * 60_001)]);
  });

  test("slider value text, tooltips and the loading text", async () => {
    await mount(page, { peaks: null, currentMs: 65_999, durationMs: 600_000, onSeekMs: "spy:seek" });
    const read = () =>
      page.evaluate(() => {
        const s = document.querySelector("[role=slider]")!;
        return {
          name: s.getAttribute("aria-label"),
          min: s.getAttribute("aria-valuemin"),
          max: s.getAttribute("aria-valuemax"),
          now: s.getAttribute("aria-valuenow"),
          text: s.getAttribute("aria-valuetext"),
          title: s.getAttribute("title"),
          tab: s.getAttribute("tabindex"),
          loading: s.querySelector(".waveform-loading")?.textContent ?? null,
        };
      });
    assert.deepEqual(await read(), {
      name: "Волна / позиция",
      min: "0",
      max: "600000",
      now: "65999",
      text: "1:05 из 10:00",
      title: "Волна недоступна, клик = перемотка",
      tab: "0",
      loading: null,
    });
    await update(page, { loading: true });
    const loading = await read();
    assert.equal(loading.title, "Строю волну...");
    assert.equal(loading.loading, "волна...");
    // The loading text lets clicks through to the bar.
    await page.mouse.click(320, 28);
    assert.deepEqual(await seeks(), [300_000]);
    await update(page, { loading: false, peaks: [0.5], currentMs: 3_600_000, durationMs: 3_661_000 });
    const shown = await read();
    assert.equal(shown.title, "Клик = перемотка");
    assert.equal(shown.text, "60:00 из 61:01");
  });

  test("after unmount nothing is drawn and nothing fails", async () => {
    await mount(page, { peaks: [0.5], currentMs: 0, durationMs: 1000, onSeekMs: "spy:seek" });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.evaluate(() => {
      const box = document.getElementById("test-mount")!;
      window.__TEST__.libraryParts.unmount();
      document.body.append(box);
      box.style.width = "300px";
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(errors, []);
  });
});
