// The style sheet in Chromium, on a skeleton of the frame's markup: frame geometry, the narrow-window
// rules at 639 against 640 px, the settings column's stagger, reduced motion and the page base.
import assert from "node:assert/strict";
import { test } from "node:test";
import type { Page } from "playwright-core";
import { openPage, sharedChromium } from "./support/chromium";

const chromium = sharedChromium();

// Builds the frame's skeleton in place of the page's root content (elements only, no markup text).
async function skeleton(page: Page, libraryMode: "show-mobile-list" | "show-mobile-detail" = "show-mobile-list") {
  await page.evaluate((libraryMode) => {
    const el = (tag: string, cls: string, parent: Element, text?: string) => {
      const e = document.createElement(tag);
      e.className = cls;
      if (text) e.textContent = text;
      parent.append(e);
      return e;
    };
    const root = document.getElementById("root")!;
    root.replaceChildren();
    const frame = el("div", "app-frame", root);
    const rail = el("aside", "app-rail", frame);
    const nav = el("nav", "app-rail-nav", rail);
    el("span", "rail-cursor", nav);
    el("button", "rail-button is-active", nav, "1");
    const footer = el("div", "app-rail-footer", rail);
    el("span", "wordmark", footer, "P");
    el("button", "account-button", footer, "K");
    const main = el("main", "app-main", frame);
    const header = el("header", "app-header", main);
    const titles = el("div", "app-header-titles", header);
    el("div", "app-header-kicker", titles, "Готов");
    el("h1", "app-header-heading", titles, "Очень длинное название последней записи, которое не помещается в узком окне");
    const actions = el("div", "app-header-actions", header);
    const hint = el("button", "command-hint-button", actions);
    el("span", "hint-label", hint, "Команды");
    el("kbd", "key-hint", hint, "Ctrl K");
    const view = el("div", "app-view view-enter", main);
    const panes = el("div", `library-panes ${libraryMode}`, view);
    el("button", "library-mobile-back", panes, "Назад");
    el("section", "library-list-pane", panes, "список");
    el("section", "library-detail-pane", panes, "запись");
    const player = el("div", "recording-player-header", view);
    el("div", "title", player, "Запись");
    el("div", "actions", player, "Действия");
    (player as HTMLElement).style.display = "flex";
    const stack = el("div", "stagger-stack", view);
    for (let i = 1; i <= 7; i++) el("section", "settings-card", stack, `Раздел ${i}`);
  }, libraryMode);
}

const geometry = (page: Page) =>
  page.evaluate(() => {
    const q = (s: string) => document.querySelector<HTMLElement>(s)!;
    const cs = (s: string) => getComputedStyle(q(s));
    const rect = (s: string) => q(s).getBoundingClientRect();
    const heading = q(".app-header-heading");
    return {
      rail: [rect(".app-rail").width, cs(".app-rail").rowGap, cs(".app-rail").paddingTop, cs(".app-rail").paddingBottom],
      footerFirst: cs(".app-rail-footer > :first-child").display,
      header: [cs(".app-header").alignItems, cs(".app-header").columnGap, cs(".app-header").padding],
      heading: [cs(".app-header-heading").fontSize, cs(".app-header-heading").whiteSpace, cs(".app-header-heading").textOverflow,
        heading.scrollWidth > heading.clientWidth],
      actionsGap: cs(".app-header-actions").columnGap,
      hint: [cs(".command-hint-button").padding, cs(".hint-label").display, cs(".key-hint").display],
      panes: [cs(".library-list-pane").display, cs(".library-detail-pane").display, cs(".library-mobile-back").display],
      player: [cs(".recording-player-header").flexDirection, rect(".recording-player-header > :last-child").width === rect(".recording-player-header").width],
      headerEvents: [cs(".app-header").pointerEvents, cs(".app-header-actions").pointerEvents],
    };
  });

test("wide (640 px) against narrow (639 px) windows", async () => {
  const { page, close } = await openPage(chromium, { standIn: false, viewport: { width: 640, height: 700 } });
  try {
    await skeleton(page);
    const wide = await geometry(page);
    assert.deepEqual(wide.rail, [80, "32px", "40px", "40px"]);
    assert.equal(wide.footerFirst, "block");
    assert.deepEqual(wide.header, ["center", "16px", "28px 48px"]);
    assert.equal(wide.heading[0], "24px");
    assert.equal(wide.hint[1], "block");
    assert.deepEqual(wide.panes, ["block", "block", "none"]);
    assert.equal(wide.player[0], "row");
    assert.deepEqual(wide.headerEvents, ["none", "auto"]);

    await page.setViewportSize({ width: 639, height: 700 });
    const narrow = await geometry(page);
    assert.deepEqual(narrow.rail, [56, "24px", "20px", "20px"]);
    assert.equal(narrow.footerFirst, "none");
    assert.deepEqual(narrow.header, ["flex-start", "8px", "16px 12px"]);
    assert.deepEqual(narrow.heading, ["20px", "nowrap", "ellipsis", true]);
    assert.equal(narrow.actionsGap, "4px");
    assert.deepEqual(narrow.hint, ["3.2px", "none", "flex"]);
    assert.deepEqual(narrow.panes, ["block", "none", "inline-flex"]);
    assert.deepEqual(narrow.player, ["column", true]);

    await skeleton(page, "show-mobile-detail");
    assert.deepEqual((await geometry(page)).panes, ["none", "block", "inline-flex"]);
  } finally {
    await close();
  }
});

test("the settings column: six children stagger, the seventh shows at once", async () => {
  const { page, close } = await openPage(chromium, { standIn: false });
  try {
    await skeleton(page);
    const anim = await page.$$eval(".stagger-stack > *", (els) =>
      els.map((e) => {
        const s = getComputedStyle(e);
        return `${s.animationName} ${s.animationDelay} ${s.animationDuration}`;
      }),
    );
    assert.deepEqual(anim, [
      "stagger-enter 0s 0.22s",
      "stagger-enter 0.03s 0.22s",
      "stagger-enter 0.055s 0.22s",
      "stagger-enter 0.08s 0.22s",
      "stagger-enter 0.105s 0.22s",
      "stagger-enter 0.125s 0.22s",
      "none 0s 0s",
    ]);
  } finally {
    await close();
  }
});

test("reduced motion: no cursor glow, animations and transitions of 0.01 ms run once, no smooth scrolling", async () => {
  for (const reduce of [false, true]) {
    const { page, close } = await openPage(chromium, { standIn: false });
    try {
      await page.emulateMedia({ reducedMotion: reduce ? "reduce" : "no-preference" });
      await skeleton(page);
      await page.evaluate(() => window.__TEST__.ui.mount("backdrop", "MainBackdrop", {}, ".app-main"));
      await page.mouse.move(700, 400);
      const r = await page.evaluate(() => {
        const cs = (s: string) => getComputedStyle(document.querySelector(s)!);
        return {
          glow: cs(".cursor-glow").display,
          glowOpacityTarget: cs(".cursor-glow").transitionDuration,
          view: [cs(".view-enter").animationDuration, cs(".view-enter").animationIterationCount],
          rail: cs(".rail-cursor").transitionDuration,
          railWillChange: cs(".rail-cursor").willChange,
          scroll: cs("html").scrollBehavior,
        };
      });
      if (reduce) {
        assert.deepEqual(r, {
          glow: "none",
          glowOpacityTarget: "1e-05s",
          view: ["1e-05s", "1"],
          rail: "1e-05s",
          railWillChange: "auto",
          scroll: "auto",
        });
      } else {
        assert.deepEqual(r, {
          glow: "block",
          glowOpacityTarget: "0.5s",
          view: ["0.22s", "1"],
          rail: "0.22s, 0.15s",
          railWillChange: "transform",
          scroll: "smooth",
        });
      }
    } finally {
      await close();
    }
  }
});

test("page base: border boxes, no page scrolling, the focus ring, thin scroll bars", async () => {
  const { page, close } = await openPage(chromium, { standIn: false });
  try {
    await skeleton(page);
    await page.evaluate(() => document.documentElement.classList.add("dark"));
    await page.keyboard.press("Tab");
    const r = await page.evaluate(() => {
      const focused = document.activeElement!;
      const f = getComputedStyle(focused);
      const cs = (e: Element) => getComputedStyle(e);
      const thumb = getComputedStyle(document.body, "::-webkit-scrollbar-thumb");
      return {
        sizing: cs(document.querySelector(".app-rail")!).boxSizing,
        border: cs(document.querySelector(".app-rail")!).borderRightColor,
        overflow: [cs(document.documentElement).overflow, cs(document.body).overflow, cs(document.getElementById("root")!).overflow],
        fill: document.getElementById("root")!.getBoundingClientRect().height === innerHeight,
        focus: [focused.tagName, f.outlineStyle, f.outlineWidth, f.outlineOffset, f.outlineColor],
        thumb: [thumb.backgroundColor, thumb.borderRadius],
        font: cs(document.body).fontFamily,
      };
    });
    assert.equal(r.sizing, "border-box");
    assert.equal(r.border, "rgb(51, 51, 51)");
    assert.deepEqual(r.overflow, ["hidden", "hidden", "hidden"]);
    assert.ok(r.fill);
    assert.deepEqual(r.focus, ["BUTTON", "solid", "2px", "2px", "rgb(230, 73, 25)"]);
    assert.deepEqual(r.thumb, ["rgb(77, 77, 77)", "9999px"]);
    assert.match(r.font, /^"Inter Tight Variable", sans-serif$/);
  } finally {
    await close();
  }
});
