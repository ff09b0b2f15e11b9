// "Выйти" in the settings, clicked for real in the real window: the session is cleared in the
// program's store and the frame gives way to the sign-in gate.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  callsSince, clickInPage, clickInPageScrolled, sqliteRows, startPageServices, startRealWindow, waitInPage,
  type PageServices, type RealWindow,
} from "./support/real-window";
import { waitToast, watchToasts } from "./support/road";

const LOGOUT = ".settings-quota + .settings-row .settings-button:first-child";

const setting = (win: RealWindow, key: string) =>
  sqliteRows<{ value: string }>(win.db, `SELECT value FROM settings WHERE key = '${key}'`)[0]?.value ?? "";

describe("signing out from the settings in the real window", () => {
  let services: PageServices;
  let win: RealWindow;
  before(async () => {
    services = await startPageServices();
    win = await startRealWindow(services, { display: { width: 1920, height: 1080 }, serverUrl: services.urls.account, signedIn: true });
    await win.loadHarness();
    await waitInPage(win.host, `document.querySelector(".app-frame")`, 30_000, "the frame");
  });
  after(async () => {
    await win?.close();
    await services?.close();
  });

  test("\"Выйти\" clears the stored session, says so and shows the gate", async () => {
    await clickInPage(win, `.app-rail button[aria-label="Настройки"]`);
    await waitInPage(win.host, `(() => { const b = document.querySelector('[data-view="settings"] ${LOGOUT}');
      return b?.textContent === "Выйти" && !b.disabled; })()`, 30_000, "an enabled Выйти");
    assert.notEqual(setting(win, "server_token"), "");
    assert.notEqual(setting(win, "account_json"), "");

    await watchToasts(win);
    const from = win.host.marks().length;
    await clickInPageScrolled(win, LOGOUT);
    await waitInPage(win.host, `document.querySelector(".login-gate-button") && !document.querySelector(".app-frame")`, 20_000, "the gate");
    await waitToast(win, "Вы вышли из аккаунта");
    assert.deepEqual(callsSince(win.host, from, ["auth_logout"]), ["auth_logout"]);
    assert.equal(setting(win, "server_token"), "");
    assert.equal(setting(win, "account_json"), "");
    // The gate is always drawn in ember, whatever the account's accent was.
    assert.equal(await win.host.eval(`return getComputedStyle(document.documentElement).getPropertyValue("--primary").trim();`), "#e86f3a");
  });
});
