// The theme switch and the account accent in Chromium: what the first frame paints, what the switch
// stores and applies, and "--primary" following the accent in both themes while "--ring" does not.
import assert from "node:assert/strict";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { openPage, sharedChromium } from "./support/chromium";

const chromium = sharedChromium();

const DARK_BG = "rgb(26, 26, 26)";
const LIGHT_BG = "rgb(250, 250, 250)";

const storageCases: [string, string, "dark" | "light"][] = [
  ["nothing stored", ``, "dark"],
  ["a throwing storage", `Storage.prototype.getItem = () => { throw new DOMException("denied", "SecurityError"); };
     Storage.prototype.setItem = () => { throw new DOMException("denied", "SecurityError"); };`, "dark"],
  ['"light" stored', `localStorage.setItem("ostrel-theme", "light");`, "light"],
  ['"dark" stored', `localStorage.setItem("ostrel-theme", "dark");`, "dark"],
  ["another value stored", `localStorage.setItem("ostrel-theme", "sepia");`, "light"],
];

// What the switch shows: the root's class, its label, the knob's offset and the colours.
async function toggleState(page: Page) {
  return page.evaluate(() => {
    const button = document.querySelector<HTMLElement>(".theme-toggle")!;
    const knob = button.querySelector<HTMLElement>(".theme-toggle-knob")!;
    const b = button.getBoundingClientRect();
    const k = knob.getBoundingClientRect();
    let stored: string | null = null;
    try {
      stored = localStorage.getItem("ostrel-theme");
    } catch {
      stored = "(unreadable)";
    }
    return {
      dark: document.documentElement.classList.contains("dark"),
      label: button.getAttribute("aria-label"),
      size: [b.width, b.height],
      knobRight: Math.round(k.left - b.left) > 20,
      track: getComputedStyle(button).backgroundColor,
      knob: getComputedStyle(knob).backgroundColor,
      bg: getComputedStyle(document.body).backgroundColor,
      stored,
    };
  });
}

for (const [name, storage, theme] of storageCases) {
  test(`${name}: the first frame is ${theme}, the switch agrees and toggles`, async () => {
    const init = `${storage}
      requestAnimationFrame(() => { window.__firstBg = getComputedStyle(document.body).backgroundColor; });`;
    const { page, close } = await openPage(chromium, { app: false, standIn: false, initScript: init });
    try {
      await page.waitForFunction(() => "__firstBg" in window);
      assert.equal(await page.evaluate(() => (window as unknown as { __firstBg: string }).__firstBg), theme === "dark" ? DARK_BG : LIGHT_BG);
      await page.evaluate(() => window.__TEST__.ui.mount("toggle", "ThemeToggle"));
      // Without transitions, so colours read as they end.
      await page.addStyleTag({ content: "* { transition: none !important; }" });
      const before = await toggleState(page);
      assert.equal(before.dark, theme === "dark");
      assert.equal(before.label, theme === "dark" ? "Светлая тема" : "Тёмная тема");
      assert.deepEqual(before.size, [56, 32]);
      assert.equal(before.knobRight, theme === "dark");
      await page.click(".theme-toggle");
      const after = await toggleState(page);
      // "dark" only from "light"; from anything else (another value too) "light".
      const expected = name === '"light" stored' ? "dark" : "light";
      assert.equal(after.dark, expected === "dark");
      assert.equal(after.label, expected === "dark" ? "Светлая тема" : "Тёмная тема");
      assert.equal(after.knobRight, expected === "dark");
      assert.equal(after.bg, expected === "dark" ? DARK_BG : LIGHT_BG);
      assert.equal(after.stored, name === "a throwing storage" ? "(unreadable)" : expected);
      // Tracks: "--secondary" while dark, "--surface" while light; the knob "--primary" or
      // "--foreground".
      for (const s of [before, after]) {
        if (s.dark) assert.deepEqual([s.track, s.knob], ["rgb(41, 41, 41)", "rgb(230, 73, 25)"]);
        else assert.deepEqual([s.track, s.knob], ["rgb(240, 240, 240)", "rgb(26, 26, 26)"]);
      }
    } finally {
      await close();
    }
  });
}

test('from another stored value the switch gives "light", then "dark"', async () => {
  const { page, close } = await openPage(chromium, { app: false, standIn: false, initScript: `localStorage.setItem("ostrel-theme", "sepia");` });
  try {
    await page.evaluate(() => window.__TEST__.ui.mount("toggle", "ThemeToggle"));
    const seen: string[] = [];
    for (let i = 0; i < 2; i++) {
      await page.click(".theme-toggle");
      seen.push(await page.evaluate(() => `${localStorage.getItem("ostrel-theme")}:${document.documentElement.className}`));
    }
    assert.deepEqual(seen, ["light:", "dark:dark"]);
  } finally {
    await close();
  }
});

// The root's computed custom properties.
const tokens = (page: Page) =>
  page.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return { primary: s.getPropertyValue("--primary").trim(), ring: s.getPropertyValue("--ring").trim(), tag1: s.getPropertyValue("--tag-1").trim() };
  });

test('the accent sets "--primary" in both themes; "--ring" and "--tag-1" keep the theme\'s', async () => {
  const { page, close } = await openPage(chromium, { app: false, standIn: false });
  try {
    const account = (accent: string | null) => (accent === null ? null : { accent });
    await page.evaluate(() => window.__TEST__.ui.mount("accent", "AccentFollower", { account: null }));
    assert.equal((await tokens(page)).primary, "#e86f3a", "no account: ember at mount");
    const rows: [string | null, string][] = [
      ["sky", "#3d8fd1"],
      ["violet", "#8b6cf0"],
      ["rose", "#e85d8c"],
      ["sage", "#5a9e7a"],
      ["gold", "#d4a017"],
      ["ember", "#e86f3a"],
      ["sky", "#3d8fd1"],
      ["teal", "#e86f3a"],
      ["", "#e86f3a"],
      ["SKY", "#e86f3a"],
      ["violet", "#8b6cf0"],
      [null, "#e86f3a"],
    ];
    for (const [accent, swatch] of rows) {
      await page.evaluate((account) => window.__TEST__.ui.update("accent", "AccentFollower", { account }), account(accent));
      for (const dark of [true, false]) {
        await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), dark);
        assert.deepEqual(
          await tokens(page),
          { primary: swatch, ring: dark ? "#e64919" : "#ce3e0e", tag1: dark ? "#e64919" : "#ce3e0e" },
          `accent ${JSON.stringify(accent)}, ${dark ? "dark" : "light"}`,
        );
      }
    }
    // Exactly one inline declaration, replaced each time.
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("style")), "--primary: #e86f3a;");
  } finally {
    await close();
  }
});

test("an accent reaches what is drawn in the primary colour: glows, cursor glow, rail cursor, toast icon", async () => {
  const { page, close } = await openPage(chromium, { app: false, standIn: false });
  try {
    await page.addStyleTag({ content: "* { transition: none !important; }" });
    await page.evaluate(() => {
      const { ui } = window.__TEST__;
      ui.accent.applyAccent("violet");
      const main = document.createElement("div");
      main.className = "app-main";
      main.style.height = "400px";
      document.body.append(main);
      ui.mount("backdrop", "MainBackdrop", {}, ".app-main");
      for (const cls of ["rail-cursor", "toast-icon"]) {
        const el = document.createElement("div");
        el.className = cls;
        document.body.append(el);
      }
      // Probes styled with the violet swatch written out, to compare against.
      const probe = (css: string) => {
        const el = document.createElement("div");
        el.setAttribute("style", css);
        el.className = "probe";
        document.body.append(el);
      };
      probe("background: color-mix(in oklab, #8b6cf0 16%, transparent)");
      probe("background: radial-gradient(circle, color-mix(in oklab, #8b6cf0 32%, transparent), transparent 70%)");
      probe("border: 1px solid color-mix(in oklab, #8b6cf0 28%, var(--border))");
      probe("border: 1px solid color-mix(in oklab, #8b6cf0 40%, var(--border)); color: #8b6cf0");
    });
    for (const dark of [true, false]) {
      await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), dark);
      const r = await page.evaluate(() => {
        const cs = (sel: string) => getComputedStyle(document.querySelector(sel)!);
        const probes = [...document.querySelectorAll(".probe")].map((e) => getComputedStyle(e));
        return {
          glow: [cs(".app-backdrop-glow-primary").backgroundColor, probes[0].backgroundColor],
          cursor: [cs(".cursor-glow").backgroundImage, probes[1].backgroundImage],
          rail: [cs(".rail-cursor").borderTopColor, probes[2].borderTopColor],
          railBar: cs(".rail-cursor").getPropertyValue("--primary").trim(),
          icon: [cs(".toast-icon").borderTopColor, probes[3].borderTopColor, cs(".toast-icon").color, probes[3].color],
        };
      });
      assert.equal(r.glow[0], r.glow[1]);
      assert.equal(r.cursor[0], r.cursor[1]);
      assert.equal(r.rail[0], r.rail[1]);
      assert.equal(r.railBar, "#8b6cf0");
      assert.equal(r.icon[0], r.icon[1]);
      assert.equal(r.icon[2], "rgb(139, 108, 240)");
    }
  } finally {
    await close();
  }
});
