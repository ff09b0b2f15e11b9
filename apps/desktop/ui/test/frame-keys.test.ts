// The window's shortcuts, in Chromium with the stand-in: on the gate, while typing, held keys,
// Shift, and whether the default action is prevented.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { openPage, sharedChromium } from "./support/chromium";
import { countCalls, settle, toastTexts } from "./support/frame";
import { openSignedIn } from "./support/signed-in";

const chromium = sharedChromium();

const shownView = (page: Page) => page.locator("[data-view]").getAttribute("data-view");

// Dispatches one key press on the focused element (or the body) and tells whether the page
// prevented its default action.
interface KeyInit {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
  repeat?: boolean;
}

async function press(page: Page, init: KeyInit): Promise<boolean> {
  return page.evaluate((i: KeyInit) => {
    const target = document.activeElement ?? document.body;
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...i });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  }, init);
}

describe("global keys", () => {
  test("Ctrl+R on the sign-in gate only says to sign in first", async () => {
    const { page, close } = await openPage(chromium, {});
    try {
      await page.locator(".login-gate").waitFor();
      assert.equal(await press(page, { key: "r", ctrlKey: true }), true);
      await settle(page);
      assert.deepEqual(await toastTexts(page), ["Сначала зарегистрируйтесь через Telegram"]);
      assert.equal(await countCalls(page, "start_recording"), 0);
    } finally {
      await close();
    }
  });

  test("Alt+1..3 switch views and prevent the default; Shift changes nothing; Ctrl or Meta with Alt does nothing", async () => {
    const { page, close } = await openSignedIn(chromium);
    try {
      const cases: [KeyInit, string, boolean][] = [
        [{ key: "2", altKey: true }, "library", true],
        [{ key: "3", altKey: true, shiftKey: true }, "settings", true],
        [{ key: "1", altKey: true }, "record", true],
        [{ key: "2", altKey: true, ctrlKey: true }, "record", false],
        [{ key: "3", altKey: true, metaKey: true }, "record", false],
        [{ key: "2" }, "record", false],
        [{ key: "4", altKey: true }, "record", false],
      ];
      for (const [init, view, prevented] of cases) {
        assert.equal(await press(page, init), prevented, JSON.stringify(init));
        await settle(page);
        assert.equal(await shownView(page), view, JSON.stringify(init));
      }
    } finally {
      await close();
    }
  });

  test("Ctrl+R toggles and shows the record view; Shift+Ctrl+R too; a held key acts once", async () => {
    const { page, close } = await openSignedIn(chromium, { clock: true, answers: { start_recording: { value: 8 } } });
    try {
      await press(page, { key: "3", altKey: true });
      await settle(page);
      assert.equal(await press(page, { key: "R", ctrlKey: true, shiftKey: true }), true);
      await page.locator(".recording-timer").waitFor();
      assert.equal(await shownView(page), "record");
      assert.equal(await countCalls(page, "start_recording"), 1);
      // Held: the repeats are prevented (no reload) but do nothing.
      for (let i = 0; i < 3; i++) assert.equal(await press(page, { key: "r", ctrlKey: true, repeat: true }), true);
      await settle(page);
      assert.equal(await countCalls(page, "stop_recording"), 0);
      assert.equal(await press(page, { key: "2", altKey: true, repeat: true }), true);
      await settle(page);
      assert.equal(await shownView(page), "record", "a held Alt+2 does not switch");
      // Ctrl+Alt+R and Meta+R are not the shortcut.
      assert.equal(await press(page, { key: "r", ctrlKey: true, altKey: true }), false);
      assert.equal(await press(page, { key: "r", metaKey: true }), false);
      await settle(page);
      assert.equal(await countCalls(page, "stop_recording"), 0);
    } finally {
      await close();
    }
  });

  test("while typing, Ctrl+R and Alt+2 do nothing and Ctrl+R's default is left alone; Ctrl+K still opens the palette", async () => {
    const { page, close } = await openSignedIn(chromium);
    try {
      const editors = [
        `<input type="text">`,
        `<input type="search">`,
        `<textarea></textarea>`,
        `<select><option>a</option></select>`,
        `<div contenteditable="true">x</div>`,
      ];
      for (const html of editors) {
        await page.evaluate((markup) => {
          const host = document.createElement("div");
          host.id = "typing-host";
          host.append(document.createRange().createContextualFragment(markup));
          document.body.append(host);
          (host.firstElementChild as HTMLElement).focus();
        }, html);
        assert.equal(await press(page, { key: "r", ctrlKey: true }), false, html);
        assert.equal(await press(page, { key: "2", altKey: true }), false, html);
        await settle(page);
        assert.equal(await shownView(page), "record", html);
        assert.equal(await countCalls(page, "start_recording"), 0, html);
        assert.equal(await press(page, { key: "k", ctrlKey: true }), true, html);
        await settle(page);
        assert.equal(await page.locator('[role="dialog"]').count(), 1, html);
        await press(page, { key: "Escape" });
        await settle(page);
        assert.equal(await page.locator('[role="dialog"]').count(), 0, html);
        await page.evaluate(() => document.getElementById("typing-host")!.remove());
      }
      // A checkbox takes no typing: the shortcuts work there.
      await page.evaluate(() => {
        const box = document.createElement("input");
        box.type = "checkbox";
        document.body.append(box);
        box.focus();
      });
      assert.equal(await press(page, { key: "2", altKey: true }), true);
      await settle(page);
      assert.equal(await shownView(page), "library");
    } finally {
      await close();
    }
  });

  test("Ctrl+K and Cmd+K open and close the palette; a held Ctrl+K does not flicker; Escape only closes", async () => {
    const { page, close } = await openSignedIn(chromium);
    try {
      const open = async () => {
        await settle(page);
        return (await page.locator('[role="dialog"]').count()) === 1;
      };
      assert.equal(await press(page, { key: "k", ctrlKey: true }), true);
      assert.equal(await open(), true);
      for (let i = 0; i < 4; i++) assert.equal(await press(page, { key: "k", ctrlKey: true, repeat: true }), true);
      assert.equal(await open(), true, "repeats are ignored");
      assert.equal(await press(page, { key: "K", metaKey: true, shiftKey: true }), true);
      assert.equal(await open(), false);
      await press(page, { key: "Escape" });
      assert.equal(await open(), false, "Escape leaves it closed");
      await press(page, { key: "k", metaKey: true });
      assert.equal(await open(), true);
      // With the palette open the view keys and Ctrl+R are left to the page.
      assert.equal(await press(page, { key: "r", ctrlKey: true }), false);
      assert.equal(await press(page, { key: "3", altKey: true }), false);
      await settle(page);
      assert.equal(await countCalls(page, "start_recording"), 0);
      await press(page, { key: "Escape" });
      assert.equal(await open(), false);
    } finally {
      await close();
    }
  });
});
