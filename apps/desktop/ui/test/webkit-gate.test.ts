// Sign-in in the real window: the page's gate and sign-in check in the shell's test executable, with
// the real commands against the fake account server and the program's own https opener reaching
// the test's https handler.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { screenshotPath, sharedChromium } from "./support/chromium";
import { openSignedIn } from "./support/signed-in";
import {
  assertSameBoxes, boxesScript, clickInPage, sqliteRows, startPageServices, startRealWindow, waitInPage, type Boxes, type PageServices, type RealWindow,
} from "./support/real-window";

const VIOLET = "#8b6cf0";
const CLAIM = { method: "POST", path: "/v1/auth/claim" } as const;

const storedToken = (win: RealWindow) =>
  sqliteRows<{ value: string }>(win.db, "SELECT value FROM settings WHERE key = 'server_token'")[0]?.value ?? "";
// Boxes of the record view in the frame, as [x, y, width, height], with the tolerance of the
// position and of the size in px, measured once the view's entry motion has ended (it starts 7 px
// lower at scale 0.997). Rail, header, main area, preview box and microphone panel are fixed by the
// style sheet and the column; the record button follows its label (0.2 px apart measured).
const BOXES: Boxes = {
  ".app-rail": [2, 2], ".app-header": [2, 2], ".app-main": [2, 2], ".preview-box": [2, 2], ".record-button": [2, 4], ".mic-panel": [2, 2],
};
const ENTERED = `document.querySelector(".app-view")?.getAnimations().every((a) => a.playState === "finished")`;
const BOXES_SCRIPT = boxesScript(BOXES);

const primary = `getComputedStyle(document.documentElement).getPropertyValue("--primary").trim()`;

describe("the gate in the real window", () => {
  let services: PageServices;
  let win: RealWindow;
  before(async () => {
    services = await startPageServices();
    // The claim is held, so the gate shows its link until the test lets the account through.
    await services.hold({ ...CLAIM, body: { jwt: services.urls.jwt, account: { ...services.urls.accountRecord, accent: "violet" } } });
    win = await startRealWindow(services, { display: { width: 1920, height: 1080 }, httpsHandler: true, serverUrl: services.urls.account });
  });
  after(async () => {
    await win?.close();
    await services?.close();
  });

  test("signing in: the start's link and \"открыть ссылку\" reach the handler unchanged, the frame takes the account's accent", async () => {
    await waitInPage(win.host, `document.querySelector(".login-gate-button")`);
    assert.equal(await win.host.eval(`return ${primary};`), "#e86f3a", "the gate is always ember");
    await win.host.snapshot(screenshotPath("webkit-gate.png"));

    await clickInPage(win, ".login-gate-button");
    await waitInPage(win.host, `document.querySelector(".login-gate-link a")`);
    // The start opens the link itself through the program's opener.
    assert.equal(await win.openedUrl(), services.urls.link, win.host.stderr());
    assert.equal(await win.host.eval(`return document.querySelector(".login-gate-status")?.textContent;`), "В Telegram нажмите Start у бота…");

    // The link, clicked for real, goes through the window's new-window policy; the page stays.
    rmSync(win.openedUrlFile()!, { force: true });
    await clickInPage(win, ".login-gate-link a");
    assert.equal(await win.openedUrl(), services.urls.link, win.host.stderr());
    assert.equal(await win.host.eval(`return location.href;`), "brindle://app/index.html");

    assert.ok((await services.held(CLAIM)) >= 1);
    await services.release(CLAIM);
    await waitInPage(win.host, `document.querySelector(".app-frame") && !document.querySelector(".login-gate")`);
    await waitInPage(win.host, `${primary} === ${JSON.stringify(VIOLET)}`, 5_000, "the account's accent");
    const toasts = await win.host.eval<string>(`return document.body.innerText;`);
    assert.match(toasts, /Готово, @tester/);
    // Stored sealed, never in the clear.
    const token = storedToken(win);
    assert.ok(token.startsWith("brindle-protected:"), token);
    assert.ok(!token.includes(services.urls.jwt));
    const [start] = await services.requests("/v1/auth/start");
    assert.equal(start.method, "POST");
  });
});

describe("a sign-in address other than https", () => {
  let services: PageServices;
  let win: RealWindow;
  before(async () => {
    services = await startPageServices();
    await services.route({ method: "POST", path: "/v1/auth/start", body: { nonce: "n-js", url: "javascript:window.__opened=1" } });
    await services.hold({ ...CLAIM, status: 202, body: {} });
    win = await startRealWindow(services, { display: { width: 1920, height: 1080 }, httpsHandler: true, serverUrl: services.urls.account });
  });
  after(async () => {
    await services?.release(CLAIM);
    await win?.close();
    await services?.close();
  });

  test("draws no link and opens nothing", async () => {
    await clickInPage(win, ".login-gate-button");
    await waitInPage(win.host, `document.querySelector(".login-gate-status")?.textContent === "В Telegram нажмите Start у бота…"`);
    assert.equal(await win.host.eval(`return document.querySelectorAll(".login-gate-link, a[href^='javascript']").length;`), 0);
    assert.equal(await win.openedUrl(1_000), null);
    assert.equal(await win.host.eval(`return window.__opened ?? null;`), null);
    assert.match(win.host.stderr(), /открываются только ссылки https/);
  });
});

describe("the next start with a stored token", () => {
  const chromium = sharedChromium();
  let services: PageServices;
  let win: RealWindow;
  before(async () => {
    services = await startPageServices();
    win = await startRealWindow(services, { display: { width: 1920, height: 1080 }, httpsHandler: true, serverUrl: services.urls.account, signedIn: true });
  });
  after(async () => {
    await win?.close();
    await services?.close();
  });

  test("/v1/me 200 gives the frame without the gate; 401 the gate with the token cleared", async () => {
    await waitInPage(win.host, `document.querySelector(".app-frame")`);
    assert.equal(await win.host.eval(`return !!document.querySelector(".login-gate");`), false);
    const me = await services.requests("/v1/me");
    assert.ok(me.length >= 1);
    assert.equal(me.at(-1)!.headers["Authorization"], `Bearer ${services.urls.jwt}`);
    assert.notEqual(storedToken(win), "");

    // The same state in Chromium with the stand-in: the boxes agree.
    await waitInPage(win.host, `document.querySelector(".preview-box") && document.querySelector(".mic-panel") && document.fonts.status === "loaded" && ${ENTERED}`);
    const inWebKit = await win.host.eval<Record<string, number[] | null>>(BOXES_SCRIPT);
    const { page, close } = await openSignedIn(chromium, { answers: { list_recordings: { value: [] } } });
    let inChromium: Record<string, number[] | null>;
    try {
      await page.locator(".preview-box").waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.waitForFunction(ENTERED);
      inChromium = await page.evaluate(`(() => { ${BOXES_SCRIPT} })()`);
    } finally {
      await close();
    }
    assertSameBoxes(BOXES, inWebKit, inChromium);
    console.log(`boxes WebKit ${JSON.stringify(inWebKit)}; Chromium ${JSON.stringify(inChromium)}`);

    await services.route({ method: "GET", path: "/v1/me", status: 401, body: { error: "unauthorized" } });
    await win.restart();
    await waitInPage(win.host, `document.querySelector(".login-gate-button")`);
    assert.equal(await win.host.eval(`return !!document.querySelector(".app-frame");`), false);
    assert.equal(storedToken(win), "");
  });
});
