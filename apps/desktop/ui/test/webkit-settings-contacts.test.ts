// The Telegram contacts in the real window's settings: a raw list saved through the program's own
// command comes back as the native side normalised it (trimmed, blank chat ids dropped, names and
// ids completed), markup in a name shows as text, and a contact added and one removed with real
// clicks are stored and shown as stored.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  clickInPageScrolled, sqliteRows, startPageServices, startRealWindow, waitInPage,
  type PageServices, type RealWindow,
} from "./support/real-window";
import { waitToast, watchToasts } from "./support/road";

const SECTION = `[aria-labelledby="settings-telegram"]`;
const CHAT_ID_INPUT = `${SECTION} .settings-contact-add .settings-field:nth-child(2) input`;
const ADD = `${SECTION} .settings-contact-add .settings-button`;
const SAVE = `${SECTION} .settings-actions .settings-button.is-primary`;
const HOSTILE = `<img src=x onerror="window.__hit=1">`;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface Contact {
  id: string;
  name: string;
  chat_id: string;
}

const storedContacts = (win: RealWindow): Contact[] =>
  JSON.parse(sqliteRows<{ value: string }>(win.db, "SELECT value FROM settings WHERE key = 'tg_notify_contacts'")[0]?.value ?? "[]");

const ROWS = `[...document.querySelectorAll(${JSON.stringify(`${SECTION} .settings-contact`)})].map((r) =>
  [r.querySelector(".settings-contact-name").textContent, r.querySelector(".settings-contact-chat").textContent])`;

describe("Telegram contacts in the real window's settings", () => {
  let services: PageServices;
  let win: RealWindow;
  let window = "";
  const keys = (...combos: string[]) => {
    win.x.activate(window);
    win.x.key(...combos);
  };
  const rows = () => win.host.eval<string[][]>(`return ${ROWS};`);
  const openSettings = async () => {
    keys("alt+3");
    await waitInPage(win.host, `document.querySelector('[data-view="settings"] ${SECTION} .settings-actions .settings-button.is-primary:not(:disabled)')`, 30_000, "the Telegram settings loaded");
  };
  before(async () => {
    services = await startPageServices();
    win = await startRealWindow(services, { display: { width: 1920, height: 1080 }, serverUrl: services.urls.account, signedIn: true });
    await win.loadHarness();
    window = await win.x.mainWindow();
    await waitInPage(win.host, `document.querySelector(".app-frame")`, 30_000, "the frame");
    await watchToasts(win);
  });
  after(async () => {
    await win?.close();
    await services?.close();
  });

  test("a raw list saved by the command shows as the native side stored it, markup as text", async () => {
    await win.host.eval(`
      await window.__TEST__.bridge.setTgNotifySettings({ bot_token: "", auto_send_self: false, contacts: [
        { id: "", name: "  ", chat_id: " 77 " },
        { id: " k1 ", name: " Вера ", chat_id: "   " },
        { id: " k2 ", name: ${JSON.stringify(` ${HOSTILE} `)}, chat_id: " @zhenya " },
      ] });
      return true;`);
    const stored = storedContacts(win);
    assert.equal(stored.length, 2, JSON.stringify(stored));
    assert.match(stored[0].id, UUID);
    assert.deepEqual([stored[0].name, stored[0].chat_id], ["77", "77"]);
    assert.deepEqual(stored[1], { id: "k2", name: HOSTILE, chat_id: "@zhenya" });

    await openSettings();
    assert.deepEqual(await rows(), [["77", "77"], [HOSTILE, "@zhenya"]]);
    assert.equal(await win.host.eval(`return document.querySelectorAll(${JSON.stringify(`${SECTION} img`)}).length;`), 0);
    assert.equal(await win.host.eval(`return window.__hit ?? null;`), null);
    assert.equal(await win.host.eval(`return document.querySelector(${JSON.stringify(`${SECTION} .settings-check input`)}).checked;`), false);
  });

  test("one added without a name and one removed, by real clicks, are stored and shown as stored", async () => {
    await clickInPageScrolled(win, CHAT_ID_INPUT);
    await waitInPage(win.host, `document.activeElement === document.querySelector(${JSON.stringify(CHAT_ID_INPUT)})`, 10_000, "the chat id field focused");
    await win.x.paste("  4242  ");
    await waitInPage(win.host, `document.querySelector(${JSON.stringify(CHAT_ID_INPUT)}).value === "  4242  "`, 20_000, "the chat id typed");
    await clickInPageScrolled(win, ADD);
    await waitInPage(win.host, `${ROWS}.length === 3`, 10_000, "the new row");
    // The first row ("77") goes.
    await clickInPageScrolled(win, `${SECTION} .settings-contact:nth-child(1) .settings-button`);
    await waitInPage(win.host, `${ROWS}.length === 2`, 10_000, "the row removed");
    assert.deepEqual(await rows(), [[HOSTILE, "@zhenya"], ["4242", "4242"]]);

    await clickInPageScrolled(win, SAVE);
    await waitToast(win, "Telegram: сохранено");
    const stored = storedContacts(win);
    assert.deepEqual(stored.map((c) => [c.name, c.chat_id]), [[HOSTILE, "@zhenya"], ["4242", "4242"]]);
    assert.equal(stored[0].id, "k2");
    assert.notEqual(stored[1].id, "");

    // Shown again from the store after leaving the view.
    keys("alt+1");
    await waitInPage(win.host, `document.querySelector('[data-view="record"]')`, 10_000, "the record view");
    await openSettings();
    assert.deepEqual(await rows(), [[HOSTILE, "@zhenya"], ["4242", "4242"]]);
  });
});
