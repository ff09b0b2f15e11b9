// The settings view in the real window against the program's own commands: the recordings folder
// changed and reset, own keys saved and read back, a contact saved as the native side stores it.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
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
        [...document.querySelectorAll(".toast-text")].map((t) => t.textContent).join(" | "));
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const toasts = () => [...document.querySelectorAll(".toast-text")].map((t) => t.textContent);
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
  before(async () => {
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

  test("own keys saved and read back by a new view; a contact stored as the native side keeps it", async () => {
    const r = await run<{ keys: string[]; contacts: string[] }>(`
      await until("the settings loaded", () => button("Сохранить") && !button("Сохранить").disabled);
      await press("Свои ключи");
      await until("the own-keys fields", () => input("Ключ Deepgram"));
      type("Ключ Deepgram", "dg-test-key");
      type("Ключ OpenAI", "oa-test-key");
      type("Base URL OpenAI", "http://127.0.0.1:9/v1");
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
      return {
        keys: ["Ключ Deepgram", "Ключ OpenAI", "Base URL OpenAI"].map((l) => input(l).value),
        contacts: [...root().querySelectorAll(".settings-contact")].map((c) =>
          c.querySelector("b").textContent + "|" + c.querySelector(".font-mono").textContent),
      };
    `);
    assert.deepEqual(r.keys, ["dg-test-key", "oa-test-key", "http://127.0.0.1:9/v1"]);
    assert.deepEqual(r.contacts, ["Борис|4242"]);
    await run(`root().querySelector(".settings-view").scrollTop = 100000; return true;`);
    await host.snapshot(screenshotPath("webkit-settings-harness.png"));
  });
});
