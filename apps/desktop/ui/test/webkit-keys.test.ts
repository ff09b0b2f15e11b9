// The window's shortcuts with real keys (xdotool) in the real window, signed in against a local
// account server: Ctrl+K opens the palette, Ctrl+R with it open starts nothing, Escape closes it,
// Alt+2 and Alt+3 switch views, and Ctrl+R on the gate only asks to sign in.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { after, before, describe, test } from "node:test";
import { fixtureAnswers, harnessFile } from "./support/chromium";
import { loadScript, makeHome, startTesthost, testhostPath, type Testhost } from "./support/webkit";

const account = fixtureAnswers().get_account.value as Record<string, unknown>;

const STATE = `
  await new Promise((r) => setTimeout(r, 300));
  return {
    gate: document.querySelectorAll(".login-gate").length,
    dialog: document.querySelectorAll('[role="dialog"]').length,
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    toasts: [...document.querySelectorAll(".toast-item")].map((t) => t.textContent),
    recording: await window.__TEST__.bridge.recordingState(),
  };
`;
type State = { gate: number; dialog: number; view: string | null; toasts: string[]; recording: number | null };

function keys(host: Testhost, ...combos: string[]): void {
  const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(host.pid)], { encoding: "utf8" })
    .trim()
    .split("\n")[0];
  execFileSync("xdotool", ["windowactivate", "--sync", window]);
  // Through the X server's test extension to the focused window, as a user's keys arrive.
  for (const combo of combos) execFileSync("xdotool", ["key", "--clearmodifiers", combo]);
}

describe("shortcuts with real keys", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const home = makeHome();
  let server: Server;
  let serverUrl = "";
  let host: Testhost | undefined;
  before(async () => {
    server = createServer((_req, res) => {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(account));
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    serverUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  after(async () => {
    await host?.stop();
    await new Promise((resolve) => server?.close(resolve));
    home.remove();
  });

  test("on the gate Ctrl+R only asks to sign in", async () => {
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
    await host.eval(`
      for (let i = 0; i < 500 && !document.querySelector(".login-gate"); i++) await new Promise((r) => setTimeout(r, 20));
      return true;
    `);
    keys(host, "ctrl+r");
    const s = await host.eval<State>(STATE);
    assert.equal(s.gate, 1);
    assert.deepEqual(s.toasts, ["Сначала зарегистрируйтесь через Telegram"]);
    assert.equal(s.recording, null);
    await host.eval(`
      const { bridge } = window.__TEST__;
      const stored = await bridge.getAiSettings();
      await bridge.setAiSettings({ ...stored, mode: "account", server_url: ${JSON.stringify(serverUrl)}, server_token: "tok" });
      return true;
    `);
    assert.equal(await host.stop(), 0);
    host = undefined;
  });

  test("signed in: the palette opens with Ctrl+K, holds Ctrl+R, closes with Escape; Alt+2 and Alt+3 switch views", async () => {
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
    await host.eval(`
      for (let i = 0; i < 500 && !document.querySelector(".app-frame"); i++) await new Promise((r) => setTimeout(r, 20));
      return true;
    `);
    keys(host, "ctrl+k");
    let s = await host.eval<State>(STATE);
    assert.deepEqual([s.gate, s.dialog, s.view], [0, 1, "record"]);
    keys(host, "ctrl+r");
    s = await host.eval<State>(STATE);
    assert.deepEqual([s.dialog, s.recording, s.toasts], [1, null, []], "Ctrl+R with the palette open starts nothing");
    keys(host, "Escape");
    s = await host.eval<State>(STATE);
    assert.equal(s.dialog, 0);
    keys(host, "alt+2");
    assert.equal((await host.eval<State>(STATE)).view, "library");
    keys(host, "alt+3");
    assert.equal((await host.eval<State>(STATE)).view, "settings");
    assert.equal(await host.stop(), 0);
    host = undefined;
  });
});
