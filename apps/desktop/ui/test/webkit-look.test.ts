// The look in the real window (WebKitGTK): colours sampled from a snapshot equal the tokens and the
// accent in both themes, and the samples show whether WebKit draws the mixed colours or their
// plain fallbacks.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { harnessFile, screenshotPath } from "./support/chromium";
import { loadScript, makeHome, pngPixel, startTesthost, testhostPath, type Testhost } from "./support/webkit";

type Rgb = [number, number, number];

const hex = (h: string): Rgb => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;

// Mixes two opaque sRGB colours in Oklab, p of the first: what color-mix(in oklab, a p%, b) draws.
function oklabMix(a: Rgb, b: Rgb, p: number): Rgb {
  const lin = (c: number) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const toLab = ([r, g, bl]: Rgb) => {
    const [R, G, B] = [lin(r), lin(g), lin(bl)];
    const l = Math.cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
    const m = Math.cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
    const s = Math.cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
    return [0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s, 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
      0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s];
  };
  const [la, lb] = [toLab(a), toLab(b)];
  const [L, A, B] = la.map((v, i) => v * p + lb[i] * (1 - p));
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const gam = (c: number) => Math.round(255 * Math.min(1, Math.max(0, c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055)));
  return [gam(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s), gam(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    gam(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s)];
}

const near = (got: Rgb, want: Rgb, tolerance = 3) => got.every((c, i) => Math.abs(c - want[i]) <= tolerance);

// Probes at fixed places over everything, each a plain box drawn with the style sheet's classes or
// tokens; a toast from the stack for the toast's own colours.
const PROBES: [string, string][] = [
  ["background", "background: var(--background)"],
  ["surface", "background: var(--surface)"],
  ["card", "background: var(--card)"],
  ["primary", "background: var(--primary)"],
  ["ring", "background: var(--ring)"],
  ["mixed", "background: var(--card); background: color-mix(in oklab, var(--primary) 9%, var(--card))"],
];

const setUp = (dark: boolean) => `
  const { ui } = window.__TEST__;
  // The page's frame sets its own accent once mounted: let it, then set the test's.
  for (let i = 0; i < 250 && !document.querySelector(".login-gate, .app-frame"); i++) await new Promise((r) => setTimeout(r, 20));
  document.documentElement.classList.toggle("dark", ${dark});
  ui.accent.applyAccent("violet");
  document.getElementById("probes")?.remove();
  const box = document.createElement("div");
  box.id = "probes";
  box.setAttribute("style", "position: fixed; inset: 0; z-index: 1000; background: var(--background)");
  ${JSON.stringify(PROBES)}.forEach(([name, css], i) => {
    const p = document.createElement("div");
    p.setAttribute("style", "position: absolute; top: 20px; width: 60px; height: 60px; left: " + (20 + i * 80) + "px; " + css);
    box.append(p);
  });
  const rail = document.createElement("div");
  rail.className = "app-rail";
  rail.setAttribute("style", "position: absolute; left: 0; top: 120px; height: 200px");
  box.append(rail);
  document.body.append(box);
  // Colours only: the toast stands where it ends, whatever the window's frame clock does.
  if (!document.getElementById("still")) {
    const still = document.createElement("style");
    still.id = "still";
    still.textContent = ".toast-item { animation: none !important; }";
    document.head.append(still);
  }
  if (!document.getElementById("stack")) ui.mount("stack", "ToastStack");
  document.querySelector("#stack .toast-stack").style.zIndex = "1001";
  ui.toast.showToast("Проба цвета");
  await new Promise((r) => setTimeout(r, 600));
  const t = document.querySelector("#stack .toast-item:last-child").getBoundingClientRect();
  const icon = document.querySelector("#stack .toast-item:last-child .toast-icon").getBoundingClientRect();
  return { toast: [Math.round(t.right - 12), Math.round(t.top + 6)], icon: [Math.round(icon.left + 4), Math.round(icon.top + icon.height / 2)],
};
`;

describe("colours in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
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

  for (const dark of [false, true]) {
    test(`${dark ? "dark" : "light"} theme with the violet accent: tokens, rail, toast and a mixed colour`, async () => {
      const at = await host.eval<{ toast: [number, number]; icon: [number, number] }>(setUp(dark));
      const shot = screenshotPath(`webkit-colours-${dark ? "dark" : "light"}.png`);
      await host.snapshot(shot);
      const probe = (i: number) => pngPixel(shot, 50 + i * 80, 50);
      const tokens = dark
        ? { background: "#1a1a1a", surface: "#141414", card: "#212121", ring: "#e64919" }
        : { background: "#fafafa", surface: "#f0f0f0", card: "#ffffff", ring: "#ce3e0e" };
      const violet = hex("#8b6cf0");
      const want: Rgb[] = [hex(tokens.background), hex(tokens.surface), hex(tokens.card), violet, hex(tokens.ring)];
      want.forEach((w, i) => assert.ok(near(probe(i), w), `${PROBES[i][0]}: ${probe(i)} against ${w}`));
      assert.ok(near(pngPixel(shot, 30, 200), hex(tokens.surface)), `rail ${pngPixel(shot, 30, 200)}`);
      assert.ok(near(pngPixel(shot, 600, 400), hex(tokens.background)), "background");
      assert.ok(near(pngPixel(shot, ...at.toast), hex(tokens.card)), `toast ${pngPixel(shot, ...at.toast)}`);
      // WebKit's choice between the mix and its plain colour: the mix, as in Chromium.
      const mixed = probe(5);
      const mix = oklabMix(violet, hex(tokens.card), 0.09);
      assert.ok(near(mixed, mix), `mixed ${mixed}: the Oklab mix is ${mix}, the plain colour ${hex(tokens.card)}`);
      const icon = pngPixel(shot, ...at.icon);
      assert.ok(near(icon, mix, 6), `toast icon ${icon} against ${mix}`);
    });
  }
});
