// The real window with the outside world around it: the shell's test executable on an X display and
// session bus of the test's own, with the page services (tests/support's brindle_page_services: the
// fake account server and APIs, the https test handler, test windows, a microphone playing a tone)
// as one child process, and the command-line tools a test reads the world with (xdotool, sqlite3,
// xclip).
import assert from "node:assert/strict";
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { distDir, harnessFile } from "./chromium";
import { loadScript, makeHome, startTesthost, testhostEnv, type Testhost } from "./webkit";

export const pageServicesPath = process.env.BRINDLE_PAGE_SERVICES ?? "";

export type ServerName = "account" | "deepgram" | "openai" | "tracker" | "update";

export interface Route {
  server?: ServerName;
  method: string;
  path: string;
  status?: number;
  // A JSON body, or `text` for a plain one.
  body?: unknown;
  text?: string;
  delay_ms?: number;
}

export interface RecordedRequest {
  method: string;
  target: string;
  headers: Record<string, string>;
  body: string;
}

export interface TestWindowInfo {
  id: string; // "0x…"
  xid: number;
  pid: number;
  title: string;
}

export interface ServiceUrls {
  account: string;
  deepgram: string;
  openai: string;
  // A plain fake HTTP server standing for the task tracker (no routes until the test sets them).
  tracker: string;
  // The fake account server's sign-in: its nonce, token, link and account record.
  nonce: string;
  jwt: string;
  link: string;
  accountRecord: Record<string, unknown>;
}

export interface PageServices {
  urls: ServiceUrls;
  call<T = unknown>(op: string, fields?: Record<string, unknown>): Promise<T>;
  route(r: Route): Promise<void>;
  // Replies to the route wait until release(); held() counts the requests waiting.
  hold(r: Route): Promise<void>;
  release(r: Pick<Route, "server" | "method" | "path">): Promise<number>;
  held(r: Pick<Route, "server" | "method" | "path">): Promise<number>;
  requests(path?: string, server?: ServerName): Promise<RecordedRequest[]>;
  // An Xvfb + openbox of the test's own; later test windows open on it.
  display(width?: number, height?: number): Promise<string>;
  bus(dir: string): Promise<string>;
  // The https handler laid out under `root` (its data/, config/ and dirs/ folders are the XDG
  // folders the program must be started with); `received` is the file it writes the URL to.
  httpsHandler(root: string, install?: boolean): Promise<{ env: Record<string, string>; received: string }>;
  window(options?: { title?: string; width?: number; height?: number; x?: number; y?: number; pattern?: string; animate?: boolean }): Promise<TestWindowInfo>;
  windowDo(id: string, action: "raise" | "unmap" | "map" | "close"): Promise<void>;
  // A PulseAudio source of its own fed with a sine tone (a null sink's monitor, remapped).
  mic(folder: string, hz?: number): Promise<string>;
  close(): Promise<void>;
}

export async function startPageServices(): Promise<PageServices> {
  if (!pageServicesPath) throw new Error("BRINDLE_PAGE_SERVICES is not set: brindle_page_services was not built");
  const child: ChildProcessWithoutNullStreams = spawn(pageServicesPath, [], { stdio: ["pipe", "pipe", "pipe"] });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  let ready: (v: ServiceUrls) => void;
  let failed: (e: Error) => void;
  const urls = new Promise<ServiceUrls>((resolve, reject) => ((ready = resolve), (failed = reject)));
  const exit = new Promise<void>((resolve) =>
    child.on("exit", (code) => {
      const e = new Error(`brindle_page_services ended (${code}): ${err.slice(-2000)}`);
      failed(e);
      for (const p of pending.values()) p.reject(e);
      pending.clear();
      resolve();
    }),
  );
  createInterface({ input: child.stdout }).on("line", (line) => {
    const msg = JSON.parse(line) as { ready?: ServiceUrls; id?: number; value?: unknown; error?: string };
    if (msg.ready) return ready(msg.ready);
    const p = msg.id !== undefined ? pending.get(msg.id) : undefined;
    if (!p) return;
    pending.delete(msg.id!);
    if (msg.error !== undefined) p.reject(new Error(`${msg.error}${err ? `\n${err.slice(-2000)}` : ""}`));
    else p.resolve(msg.value);
  });
  let nextId = 1;
  const call = <T>(op: string, fields: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      child.stdin.write(JSON.stringify({ id, op, ...fields }) + "\n");
    });
  const services: PageServices = {
    urls: await urls,
    call,
    route: (r) => call("route", { ...r }),
    hold: (r) => call("hold", { ...r }),
    release: (r) => call("release", { ...r }),
    held: (r) => call("held", { ...r }),
    requests: (p, server = "account") => call("requests", p === undefined ? { server } : { server, path: p }),
    display: (width = 1920, height = 1080) => call("display", { width, height }),
    bus: (dir) => call("bus", { dir }),
    httpsHandler: (root, install = true) => call("https_handler", { root, install }),
    window: (options = {}) => call("window", options),
    windowDo: (id, action) => call("window_do", { id, action }),
    mic: (folder, hz = 440) => call("mic", { folder, hz }),
    async close() {
      child.stdin.end();
      const kill = setTimeout(() => child.kill("SIGKILL"), 20_000);
      await exit;
      clearTimeout(kill);
    },
  };
  return services;
}

// The X display's tools for one display.
export interface XTools {
  display: string;
  run(args: string[]): string;
  // The program's window ("Parlevo") once it is mapped.
  mainWindow(timeoutMs?: number): Promise<string>;
  activate(window: string): void;
  minimize(window: string): void;
  activeWindow(): string;
  // A click at a point of the root window.
  click(x: number, y: number): void;
  key(...keys: string[]): void;
  type(text: string): void;
  // The client area of a window on the root: x, y, width, height.
  geometry(window: string): { x: number; y: number; width: number; height: number };
  clipboard(): string;
  // Puts `text` on the X clipboard (xclip serves it) and pastes it with Ctrl+V into the focus.
  paste(text: string): Promise<void>;
}

export function xTools(display: string): XTools {
  const env = { ...process.env, DISPLAY: display };
  const run = (args: string[]) => execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
  const tools: XTools = {
    display,
    run,
    async mainWindow(timeoutMs = 20_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        try {
          const ids = run(["search", "--onlyvisible", "--name", "^Parlevo$"]).split("\n").filter(Boolean);
          if (ids.length) return ids[0];
        } catch {
          // none yet: xdotool ends 1
        }
        if (Date.now() > deadline) throw new Error(`no Parlevo window on ${display} within ${timeoutMs} ms`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    activate: (w) => void run(["windowactivate", "--sync", w]),
    minimize: (w) => void run(["windowminimize", "--sync", w]),
    activeWindow: () => String(Number(run(["getactivewindow"]))),
    click(x, y) {
      run(["mousemove", "--sync", String(x), String(y)]);
      run(["click", "1"]);
    },
    key: (...keys) => void run(["key", "--clearmodifiers", ...keys]),
    // Characters outside the keymap get a spare key remapped for each: slow enough for the client
    // to read every remapping.
    type: (text) => {
      for (const ch of text) {
        run(["type", "--delay", "0", ch]);
        execFileSync("sleep", ["0.15"]);
      }
    },
    geometry(w) {
      // xwininfo's absolute corner is the client area's, whatever frame the window manager adds.
      const out = execFileSync("xwininfo", ["-id", w], { env, encoding: "utf8" });
      const field = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(out)![1]);
      return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
    },
    clipboard: () =>
      execFileSync("xclip", ["-selection", "clipboard", "-o", "-t", "UTF8_STRING"], { env, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }),
    async paste(text) {
      const owner = spawn("xclip", ["-selection", "clipboard", "-i", "-quiet", "-t", "UTF8_STRING"], { env, stdio: ["pipe", "ignore", "ignore"] });
      owner.stdin.end(text);
      try {
        const deadline = Date.now() + 5_000;
        const held = () => {
          try {
            return tools.clipboard() === text;
          } catch {
            return false; // not taken yet
          }
        };
        while (!held()) {
          if (Date.now() > deadline) throw new Error("xclip did not take the clipboard");
          await new Promise((r) => setTimeout(r, 50));
        }
        run(["key", "--clearmodifiers", "ctrl+v"]);
      } finally {
        // The page may ask for the text late on a loaded machine: the owner stays longer than a
        // test waits for the pasted text.
        setTimeout(() => owner.kill(), 90_000).unref();
      }
    },
  };
  return tools;
}

// Rows of a query on a SQLite file, as objects.
export function sqliteRows<T = Record<string, unknown>>(db: string, sql: string): T[] {
  const out = execFileSync("sqlite3", ["-json", db, sql], { encoding: "utf8" }).trim();
  return out ? (JSON.parse(out) as T[]) : [];
}

export function sqliteExec(db: string, sql: string): void {
  execFileSync("sqlite3", [db, sql]);
}

export interface RealWindowOptions {
  // An X display of the run's own (its size); the shared display of the test services otherwise.
  display?: { width: number; height: number };
  // A session bus of the run's own; none otherwise (parallel runs never meet as a second instance).
  bus?: boolean;
  // The https handler installed in the run's XDG folders, and the program's own opener used.
  httpsHandler?: boolean;
  // Saved before the start: "account" mode with this account server.
  serverUrl?: string;
  // Signed in through the real claim against `serverUrl` before the start (the token stored).
  signedIn?: boolean;
  // The microphone saved as the one to use.
  mic?: string;
  // Downloads go to a folder of the run's own (`RealWindow.downloadDir`), named in the XDG user
  // folders file; otherwise to the folder the user's settings name.
  downloads?: boolean;
  env?: NodeJS.ProcessEnv;
  webRoot?: string;
  // The test executable's file: a copy of the test's own (an update replaces it).
  program?: string;
}

export interface RealWindow {
  home: string;
  // The environment every start of the program gets (its folders, display, bus and switches).
  env: NodeJS.ProcessEnv;
  db: string;
  // The download folder when the run has one of its own (option `downloads`), else "".
  downloadDir: string;
  services: PageServices;
  x: XTools;
  host: Testhost;
  // The URL the https handler was started with, once it has written it.
  openedUrl(timeoutMs?: number): Promise<string | null>;
  // The file the handler writes (removed, the next opening can be told apart); null without one.
  openedUrlFile(): string | null;
  // Stops the program and starts it again with the same folders (and the same options).
  restart(env?: NodeJS.ProcessEnv): Promise<Testhost>;
  // The page's bridge and helpers as window.__TEST__ (the harness script).
  loadHarness(): Promise<void>;
  close(): Promise<void>;
}

// The program with its folders, display and services. The settings a start needs (server, token,
// microphone) are made through the program's own commands in a first start, as a user would.
export async function startRealWindow(services: PageServices, options: RealWindowOptions = {}): Promise<RealWindow> {
  const homeDir = makeHome();
  const home = homeDir.dir;
  const env: NodeJS.ProcessEnv = { ...options.env };
  let received = "";
  if (options.display) env.DISPLAY = await services.display(options.display.width, options.display.height);
  if (options.bus) env.DBUS_SESSION_BUS_ADDRESS = await services.bus(path.join(home, "run"));
  if (options.httpsHandler) {
    // Its data/ and config/ are the run's own XDG folders; dirs/ stands for XDG_DATA_DIRS.
    const h = await services.httpsHandler(home);
    Object.assign(env, h.env);
    env.BRINDLE_TESTHOST_REAL_OPENER = "1";
    received = h.received;
  }
  const webRoot = options.webRoot ?? distDir;
  const db = path.join(home, "data", "ru.brindle.desktop", "brindle.db");
  const downloadDir = options.downloads ? path.join(home, "downloads") : "";
  if (downloadDir) {
    mkdirSync(downloadDir);
    writeFileSync(path.join(home, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloadDir}"\n`);
  }
  if (options.serverUrl || options.mic !== undefined) {
    const first = await startTesthost(home, webRoot, env, options.program);
    try {
      await loadScript(first, harnessFile);
      await first.eval(`
        const b = window.__TEST__.bridge;
        const serverUrl = ${JSON.stringify(options.serverUrl ?? null)};
        if (serverUrl) {
          const s = await b.getAiSettings();
          await b.setAiSettings({ ...s, mode: "account", server_url: serverUrl });
          if (${options.signedIn ? "true" : "false"}) {
            const start = await b.authStart(serverUrl);
            const claim = await b.authClaim(serverUrl, start.nonce);
            if (claim.status !== "ready") throw new Error("sign-in: " + JSON.stringify(claim));
          }
        }
        const mic = ${JSON.stringify(options.mic ?? null)};
        if (mic !== null) await b.setMicDevice(mic);
        return true;`);
    } finally {
      await first.stop();
    }
  }
  const host = await startTesthost(home, webRoot, env, options.program);
  const x = xTools(env.DISPLAY ?? process.env.DISPLAY ?? "");
  const win: RealWindow = {
    home,
    env: testhostEnv(home, webRoot, env),
    db,
    downloadDir,
    services,
    x,
    host,
    async openedUrl(timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        if (received && existsSync(received)) return readFileSync(received, "utf8");
        await new Promise((r) => setTimeout(r, 20));
      }
      return null;
    },
    openedUrlFile: () => received || null,
    async restart(more = {}) {
      await win.host.stop();
      win.host = await startTesthost(home, webRoot, { ...env, ...more }, options.program);
      return win.host;
    },
    loadHarness: () => loadScript(win.host, harnessFile),
    async close() {
      await win.host.stop();
      homeDir.remove();
    },
  };
  return win;
}

// Polls a page expression until it is truthy; gives its last value.
export async function waitInPage<T>(host: Testhost, expression: string, timeoutMs = 20_000, what = expression): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: T | undefined;
  for (;;) {
    // An element stands for true (it is no JSON).
    last = await host.eval<T>(`const v = (${expression}); return v instanceof Node ? true : (v ?? null);`);
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`not within ${timeoutMs} ms: ${what} (last ${JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The "call:NAME" marks of the test executable, in order, from index `from` of the marks.
export function callsSince(host: Testhost, from: number, names?: string[]): string[] {
  return host
    .marks()
    .slice(from)
    .filter((m) => m.mark.startsWith("call:"))
    .map((m) => m.mark.slice(5))
    .filter((n) => !names || names.includes(n));
}

// Text pasted for real into an input field (clicked first). A paste reaching a window that has not
// taken the focus yet is lost: the field is emptied and the paste tried again, up to three times.
// The window hands the page pointer and key events on separate queues, so on a loaded machine the
// paste's key can overtake the click: each paste waits until the click has focused the field.
export async function pasteInto(win: RealWindow, selector: string, text: string): Promise<void> {
  const field = JSON.stringify(selector);
  for (let attempt = 1; ; attempt++) {
    await clickInPage(win, selector);
    await waitInPage(win.host, `document.activeElement === document.querySelector(${field})`, 60_000, `${selector} focused`);
    await win.x.paste(text);
    try {
      await waitInPage(win.host, `document.querySelector(${field}).value === ${JSON.stringify(text)}`, 30_000, `"${text}" pasted`);
      return;
    } catch (err) {
      if (attempt === 3) throw err;
      await win.host.eval(`const i = document.querySelector(${field});
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, "");
        i.dispatchEvent(new Event("input", { bubbles: true }));
        return true;`);
    }
  }
}

// Boxes of elements, as [x, y, width, height], each with the tolerance of its position and of its
// size in px: the script that reads them in a page, and the check that two engines' agree.
export type Boxes = Record<string, [number, number]>;
export type BoxesRead = Record<string, number[] | null>;
export const boxesScript = (boxes: Boxes) => `return Object.fromEntries(${JSON.stringify(Object.keys(boxes))}.map((s) => {
  const r = document.querySelector(s)?.getBoundingClientRect();
  return [s, r ? [r.x, r.y, r.width, r.height].map(Math.round) : null];
}));`;
export function assertSameBoxes(boxes: Boxes, inWebKit: BoxesRead, inChromium: BoxesRead): void {
  for (const [selector, [position, size]] of Object.entries(boxes)) {
    const a = inWebKit[selector], b = inChromium[selector];
    assert.ok(a && b, `${selector}: ${JSON.stringify(a)} / ${JSON.stringify(b)}`);
    a.forEach((v, i) => {
      const tolerance = i < 2 ? position : size;
      assert.ok(Math.abs(v - b[i]) <= tolerance, `${selector}: WebKit ${a}, Chromium ${b} (within ${tolerance} px)`);
    });
  }
}

// A real pointer click (xdotool) at the middle of the first element matching `selector`.
export async function clickInPage(win: RealWindow, selector: string): Promise<void> {
  // The same place in two frames running, so an opening animation has ended.
  const rect = await waitInPage<{ x: number; y: number }>(
    win.host,
    `await (async () => {
      const at = () => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
        const r = e.getBoundingClientRect(); return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null; };
      const a = at();
      await new Promise((r) => setTimeout(r, 100));
      const b = at();
      return a && b && a.x === b.x && a.y === b.y ? b : null; })()`,
    20_000,
    `an element ${selector} at rest`,
  );
  const window = await win.x.mainWindow();
  const origin = win.x.geometry(window);
  win.x.click(Math.round(origin.x + rect.x), Math.round(origin.y + rect.y));
}

// The same real click after scrolling the element to the middle of its scrolling box (a view's
// column may hold it below the window's edge).
export async function clickInPageScrolled(win: RealWindow, selector: string): Promise<void> {
  await waitInPage(win.host, `(() => { const e = document.querySelector(${JSON.stringify(selector)});
    if (!e) return false; e.scrollIntoView({ block: "center", inline: "nearest" }); return true; })()`, 20_000, `an element ${selector}`);
  await clickInPage(win, selector);
}
