// The frame's sign-in check in the real window (WebKitGTK, the real dispatcher), across starts of
// the test executable: a fresh data folder shows the gate; a stored token with the account server
// answering /v1/me shows the frame, no gate; a 401 shows the gate and clears the token.
import assert from "node:assert/strict";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { after, before, describe, test } from "node:test";
import { fixtureAnswers, harnessFile, screenshotPath } from "./support/chromium";
import { loadScript, makeHome, startTesthost, testhostPath, type Testhost } from "./support/webkit";

const account = { ...(fixtureAnswers().get_account.value as Record<string, unknown>), display_name: "Анна из сервера", accent: "sky" };

// Which screen the page settles on, with the account button's tooltip and the accent.
const SCREEN = `
  for (let i = 0; i < 500; i++) {
    if (document.querySelector(".login-gate, .app-frame")) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  await new Promise((r) => setTimeout(r, 200));
  return {
    gate: document.querySelectorAll(".login-gate").length,
    frame: document.querySelectorAll(".app-frame").length,
    tooltip: document.querySelector(".account-button")?.getAttribute("title") ?? null,
    primary: document.documentElement.style.getPropertyValue("--primary"),
  };
`;
type Screen = { gate: number; frame: number; tooltip: string | null; primary: string };

describe("the sign-in check in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const home = makeHome();
  let server: Server;
  let serverUrl = "";
  let meStatus = 200;
  const requests: { url: string; auth: string }[] = [];
  let host: Testhost | undefined;

  before(async () => {
    server = createServer((req, res) => {
      requests.push({ url: req.url ?? "", auth: req.headers.authorization ?? "" });
      if (req.url === "/v1/me" && meStatus === 200) {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(account));
      } else {
        res.writeHead(meStatus === 200 ? 404 : meStatus, { "content-type": "text/plain" });
        res.end("unauthorized");
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    serverUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  after(async () => {
    await host?.stop();
    await new Promise((resolve) => server?.close(resolve));
    home.remove();
  });

  const start = async () => {
    host = await startTesthost(home.dir);
    return host;
  };
  const stop = async () => {
    const code = await host!.stop();
    host = undefined;
    return code;
  };

  test("a fresh data folder shows the gate, in ember", async () => {
    const h = await start();
    const screen = await h.eval<Screen>(SCREEN);
    assert.deepEqual([screen.gate, screen.frame, screen.primary], [1, 0, "#e86f3a"]);
    await h.snapshot(screenshotPath("webkit-gate.png"));
    // Stores a token for the next start, as a finished sign-in would.
    await loadScript(h, harnessFile);
    await h.eval(`
      const { bridge } = window.__TEST__;
      const stored = await bridge.getAiSettings();
      await bridge.setAiSettings({ ...stored, mode: "account", server_url: ${JSON.stringify(serverUrl)}, server_token: "tok-1" });
      return true;
    `);
    assert.equal(await stop(), 0);
  });

  test("next start with the token: /v1/me answers, the frame shows in the account's accent, no gate", async () => {
    meStatus = 200;
    requests.length = 0;
    const h = await start();
    const screen = await h.eval<Screen>(SCREEN);
    assert.deepEqual(screen, { gate: 0, frame: 1, tooltip: "Анна из сервера", primary: "#3d8fd1" });
    assert.deepEqual(
      requests.filter((r) => r.url === "/v1/me"),
      [{ url: "/v1/me", auth: "Bearer tok-1" }],
    );
    assert.equal(await stop(), 0);
  });

  test("next start with the session refused (401): the gate, and the token is cleared", async () => {
    meStatus = 401;
    const h = await start();
    const screen = await h.eval<Screen>(SCREEN);
    assert.deepEqual([screen.gate, screen.frame, screen.primary], [1, 0, "#e86f3a"]);
    await loadScript(h, harnessFile);
    const token = await h.eval<string>(`return (await window.__TEST__.bridge.getAiSettings()).server_token;`);
    assert.equal(token, "");
    assert.equal(await stop(), 0);
  });
});
