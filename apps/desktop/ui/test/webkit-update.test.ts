// An update in the real window, on a copy of the test executable of the test's own: "Проверить
// обновления" against a fake update server finds 0.1.14 with its notes, "Установить 0.1.14" installs
// a signed test build of that version over the copy and restarts into it in the same process, whose
// settings then read the new version; a second start still only brings the window forward.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { screenshotPath } from "./support/chromium";
import { clickInPage, pageServicesPath, startPageServices, startRealWindow, waitInPage, type PageServices, type RealWindow } from "./support/real-window";
import { testhostPath, type Testhost } from "./support/webkit";

const NOTES = "Запуск быстрее\nИсправлена запись <b>экрана</b>";

// The settings view through the rail's key, once the frame is drawn.
async function openSettings(win: RealWindow): Promise<void> {
  await waitInPage(win.host, `document.querySelector(".app-frame")`, 60_000, "the frame");
  const window = await win.x.mainWindow();
  win.x.activate(window);
  win.x.key("alt+3");
  await waitInPage(win.host, `document.querySelector('[data-view="settings"] .settings-version')`, 20_000, "the settings view");
}

// Marks a button by its text, so a real click can find it.
async function clickButton(win: RealWindow, text: string): Promise<void> {
  await waitInPage(
    win.host,
    `(() => { const b = [...document.querySelectorAll("#settings button, [data-view=settings] button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
      if (!b || b.disabled) return null; b.scrollIntoView({ block: "center" }); b.setAttribute("data-test-click", ""); return true; })()`,
    30_000,
    `an enabled "${text}"`,
  );
  await clickInPage(win, "[data-test-click]");
  await win.host.eval(`document.querySelector("[data-test-click]")?.removeAttribute("data-test-click"); return true;`);
}

// The updates section in the middle of the view. The test window's frame clock can stall under the
// test X server and leave the view's entry motion at its first frame, so motion is switched off
// first (the picture is for the eye; the checks read the page).
async function settledSnapshot(win: RealWindow, name: string): Promise<void> {
  await win.host.eval(`const still = document.createElement("style");
    still.textContent = "*, ::before, ::after { animation: none !important; transition: none !important; }";
    document.head.append(still);
    document.querySelector(".settings-version").scrollIntoView({ block: "center" });
    await new Promise((r) => setTimeout(r, 1500)); return true;`);
  await win.host.snapshot(screenshotPath(name));
}

const toasts = (win: RealWindow) =>
  win.host.eval<string>(`return [...document.querySelectorAll(".toast-item")].map((t) => t.textContent).join(" | ");`);

async function markCount(host: Testhost, mark: string, count: number, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (host.marks().filter((m) => m.mark === mark).length < count) {
    if (Date.now() > deadline) throw new Error(`"${mark}" not seen ${count} times within ${timeoutMs} ms: ${host.stderr().slice(-2000)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("an update in the real window", { skip: (!testhostPath || !pageServicesPath) && "the test executable or the page services were not built" }, () => {
  const dir = mkdtempSync(path.join(tmpdir(), "brindle-update-"));
  const program = path.join(dir, "bin", "brindle-desktop-testhost");
  let services: PageServices;
  let win: RealWindow;
  before(async () => {
    mkdirSync(path.dirname(program), { mode: 0o750 });
    copyFileSync(testhostPath, program);
    chmodSync(program, 0o750);
    services = await startPageServices();
    const update = await services.call<{ endpoint: string; pubkey: string }>("update_server", {
      program,
      version: "0.1.14",
      notes: NOTES,
      dir,
    });
    win = await startRealWindow(services, {
      display: { width: 1920, height: 1080 },
      bus: true,
      serverUrl: services.urls.account,
      signedIn: true,
      program,
      env: { BRINDLE_TESTHOST_UPDATE_ENDPOINT: update.endpoint, BRINDLE_TESTHOST_UPDATE_PUBKEY: update.pubkey },
    });
  });
  after(async () => {
    await win?.close();
    await services?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test("check, install and restart into 0.1.14 in the same process; a second start brings it forward and ends 0", async () => {
    const pid = win.host.pid;
    await openSettings(win);
    const version = () => win.host.eval<string>(`return document.querySelector(".settings-version").textContent;`);
    await waitInPage(win.host, `document.querySelector(".settings-version").textContent.includes("версия")`, 20_000, "the version");
    assert.equal(await version(), "Parlevo · версия 0.1.13");

    await clickButton(win, "Проверить обновления");
    await waitInPage(win.host, `document.querySelector(".settings-update-version")`, 30_000, "the update found").catch(async (e) => {
      throw new Error(`${String(e)}; toasts: ${await toasts(win)}; stderr: ${win.host.stderr().slice(-1500)}`);
    });
    const found = await win.host.eval<{ title: string; notes: string; space: string; markup: number }>(`
      const notes = document.querySelector(".settings-update-notes");
      return { title: document.querySelector(".settings-update-version").textContent, notes: notes.textContent,
        space: getComputedStyle(notes).whiteSpace, markup: notes.querySelectorAll("*").length };`);
    assert.equal(found.title, "Доступна версия 0.1.14");
    assert.equal(found.notes, NOTES, "the notes as text, markup and line breaks kept");
    assert.equal(found.markup, 0);
    assert.match(found.space, /^pre/, "line breaks are shown");
    await settledSnapshot(win, "webkit-update-found.png");
    assert.equal((await services.requests("/latest.json", "update")).length, 1);

    await clickButton(win, "Установить 0.1.14");
    // The orderly exit, then the new image in the same process loads its page again.
    await markCount(win.host, "page-loaded", 2, 120_000);
    assert.equal(win.host.pid, pid);
    assert.equal(readlinkSync(`/proc/${pid}/exe`), program, "the process runs the installed file");
    assert.ok(readFileSync(program).subarray(-64).toString("latin1").endsWith("\nbrindle test build 0.1.14\n"), "the file is the test build");
    assert.equal((await services.requests("/brindle-0.1.14", "update")).length, 1);
    const marks = win.host.marks().map((m) => m.mark);
    assert.equal(marks.filter((m) => m === "exit-handler:ExitRequested").length, 1);
    assert.equal(marks.filter((m) => m === "exit-handler:Exit").length, 1);

    const window = await win.x.mainWindow(30_000);
    await openSettings(win);
    await waitInPage(win.host, `document.querySelector(".settings-version").textContent.includes("версия")`, 20_000, "the version");
    assert.equal(await version(), "Parlevo · версия 0.1.14");
    await settledSnapshot(win, "webkit-update-installed.png");

    // A second start hands over to the running instance, which comes forward, and ends 0.
    win.x.minimize(window);
    const second = spawn(program, [], { env: win.env, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    second.stderr.on("data", (d) => (err += d));
    const code = await new Promise<number | null>((resolve) => {
      const kill = setTimeout(() => second.kill("SIGKILL"), 30_000);
      second.on("exit", (c) => (clearTimeout(kill), resolve(c)));
    });
    assert.equal(code, 0, err);
    const deadline = Date.now() + 10_000;
    while (win.x.activeWindow() !== String(Number(window))) {
      if (Date.now() > deadline) throw new Error(`the window did not come forward (active ${win.x.activeWindow()}, ours ${window})`);
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(win.host.pid, pid);
    assert.equal(await win.host.stop(), 0);
  });
});
