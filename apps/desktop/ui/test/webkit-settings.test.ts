// The settings view in the real window against the program's own commands: the recordings folder
// changed and reset, own keys saved and read back, a contact saved as the native side stores it.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { harnessFile, screenshotPath } from "./support/chromium";
import { loadScript, makeHome, startTesthost, testhostPath, type Testhost } from "./support/webkit";

// Page-side helpers for driving the view without a browser driver.
const HELPERS = `
  const root = () => document.getElementById("settings");
  const button = (name) => [...root().querySelectorAll("button")].find((b) => b.textContent.trim() === name);
  const input = (label) =>
    [...root().querySelectorAll("label")].find((l) => l.querySelector(".settings-caption")?.textContent === label)?.querySelector("input");
  const type = (label, value) => {
    const el = input(label);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const until = async (what, ok, ms = 20000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = ok();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out waiting for " + what + "; toasts: " +
        [...document.querySelectorAll("#stack .toast-text")].map((t) => t.textContent).join(" | "));
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const toasts = () => [...document.querySelectorAll("#stack .toast-text")].map((t) => t.textContent);
  const toast = (text) => until("the toast " + text, () => toasts().includes(text));
  const press = async (name) => {
    const b = await until("an enabled " + name, () => { const b = button(name); return b && !b.disabled && b; });
    b.click();
  };
  // Over the page's own root, filling the window, so the snapshot shows it.
  const mountView = () => {
    window.__TEST__.ui.mount("settings", "SettingsHost", { accountHint: null }, "#overlay");
    root().style.height = "100%";
  };
  const remount = () => {
    window.__TEST__.ui.unmount("settings");
    mountView();
  };
`;

describe("settings in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const home = makeHome();
  const folder = mkdtempSync(path.join(tmpdir(), "brindle-own-folder-"));
  let host: Testhost;
  const run = <T>(body: string) => host.eval<T>(HELPERS + body);
  // An OpenAI-compatible API that knows one key.
  const seen: string[] = [];
  let api: Server;
  let apiBase = "";
  before(async () => {
    api = createServer((req, res) => {
      seen.push(`${req.method} ${req.url} ${req.headers.authorization ?? ""}`);
      const ok = req.headers.authorization === "Bearer oa-test-key";
      res.writeHead(ok ? 200 : 401, { "content-type": "application/json" });
      res.end(ok ? '{"object":"list","data":[]}' : '{"error":{"message":"bad key"}}');
    });
    await new Promise<void>((resolve) => api.listen(0, "127.0.0.1", resolve));
    apiBase = `http://127.0.0.1:${(api.address() as AddressInfo).port}/v1`;
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
    await host.eval(`${HELPERS}
      const overlay = document.createElement("div");
      overlay.id = "overlay";
      overlay.setAttribute("style", "position: fixed; inset: 0; z-index: 50; background: var(--background)");
      document.body.append(overlay);
      // The test window's frame clock can stall under the test X server, leaving motions at their
      // first frame (entries invisible, enabled buttons half faded); this test is about the
      // commands, so no motion.
      const still = document.createElement("style");
      still.textContent = "*, ::before, ::after { animation: none !important; transition: none !important; }";
      document.head.append(still);
      window.__TEST__.ui.mount("stack", "ToastStack");
      mountView();
      return true;`);
  });
  after(async () => {
    await host?.stop();
    await new Promise((resolve) => api?.close(resolve));
    home.remove();
    rmSync(folder, { recursive: true, force: true });
  });

  test("the folder: the default with its free space, an own folder outside the data folder, back to the default", async () => {
    const r = await run<{ before: string; path: string; own: string; reset: string; resetPath: string }>(`
      await until("the folder loaded", () => button("Сохранить папку") && !button("Сохранить папку").disabled);
      const line = () => root().querySelector(".settings-free")?.textContent ?? "";
      const before = line();
      const path = input("Папка для записей").value;
      type("Папка для записей", ${JSON.stringify(folder)});
      await press("Сохранить папку");
      await toast("Папка для записей обновлена");
      const own = await until("the own folder's line", () => line().includes("своя папка") && line());
      await press("По умолчанию");
      await toast("Папка сброшена на стандартную");
      const reset = await until("the default's line", () => line().includes("стандартная папка") && line());
      return { before, path, own, reset, resetPath: input("Папка для записей").value };
    `);
    assert.match(r.before, /^Свободно .+ · стандартная папка$/);
    assert.ok(r.path.startsWith(path.join(home.dir, "data")), `the default lies in the data folder: ${r.path}`);
    assert.match(r.own, /^Свободно .+ · своя папка$/);
    assert.equal(r.resetPath, r.path);
    assert.match(r.reset, /^Свободно .+ · стандартная папка$/);
  });

  test("own keys saved and read back by a new view, checked as stored; a contact kept as the native side stores it", async () => {
    const r = await run<{ keys: string[]; contacts: string[]; checks: string[][] }>(`
      await until("the settings loaded", () => button("Сохранить") && !button("Сохранить").disabled);
      await press("Свои ключи");
      await until("the own-keys fields", () => input("Ключ Deepgram"));
      type("Ключ Deepgram", "dg-test-key");
      type("Ключ OpenAI", "oa-test-key");
      type("Base URL OpenAI", ${JSON.stringify(apiBase)});
      await press("Сохранить");
      await toast("Настройки сохранены");
      type("Имя", "  Борис ");
      type("chat_id", " 4242 ");
      await press("Добавить");
      await press("Сохранить Telegram");
      await toast("Telegram: сохранено");
      remount();
      await until("the stored keys", () => input("Ключ Deepgram")?.value === "dg-test-key");
      await until("the stored contact", () => root().querySelector(".settings-contact"));
      const keys = ["Ключ Deepgram", "Ключ OpenAI", "Base URL OpenAI"].map((l) => input(l).value);
      // Checked with the stored keys, whatever the copy holds now.
      type("Ключ OpenAI", "edited-not-saved");
      await press("Проверить");
      const rows = await until("the key check", () => root().querySelectorAll(".settings-key-check").length === 2 &&
        [...root().querySelectorAll(".settings-key-check")], 60000);
      return {
        checks: rows.map((r) => [r.querySelector(".settings-key-check-label").textContent,
          r.querySelector(".settings-dot").style.background, r.querySelector(".settings-key-check-msg").textContent]),
        keys,
        contacts: [...root().querySelectorAll(".settings-contact")].map((c) =>
          c.querySelector("b").textContent + "|" + c.querySelector(".font-mono").textContent),
      };
    `);
    assert.deepEqual(r.keys, ["dg-test-key", "oa-test-key", apiBase]);
    assert.deepEqual(r.checks[1], ["OpenAI", "var(--sage)", "ок"]);
    assert.equal(r.checks[0][0], "Deepgram");
    assert.equal(r.checks[0][1], "var(--destructive)", "no Deepgram reachable from the test");
    assert.ok(r.checks[0][2].length > 0);
    assert.deepEqual(seen, ["GET /v1/models Bearer oa-test-key"]);
    assert.deepEqual(r.contacts, ["Борис|4242"]);
    await run(`root().querySelector(".settings-view").scrollTop = 100000; return true;`);
    await host.snapshot(screenshotPath("webkit-settings-harness.png"));
  });
});
