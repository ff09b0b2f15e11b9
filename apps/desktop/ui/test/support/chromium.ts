// Chromium test support: the built page served from dist on 127.0.0.1 (port 0) through the shell's
// lookup, Debian's chromium found on PATH and driven by playwright-core, and the stand-in global
// object installed before the page's scripts run.
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { after, before } from "node:test";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { installStandIn, type Answer, type ArgTable, type StandInConfig } from "./standin";

// scripts/run-test.mjs sets these (the tests run from a bundle in the build folder).
export const distDir = path.resolve(process.env.BRINDLE_WEB_DIST ?? "dist");
export const screensDir = path.resolve(process.env.BRINDLE_SCREENS ?? "screens");
export const harnessFile = process.env.BRINDLE_TEST_HARNESS ?? "";

// The native argument tables the stand-in checks calls against: printed by the command layer at
// build time (CMake passes the file), else this folder's copy, which its test keeps equal.
export const commandTable: ArgTable = JSON.parse(
  readFileSync(path.resolve(process.env.BRINDLE_COMMAND_TABLE ?? "test/support/command-args.json"), "utf8"),
);

// The fixture answers: one record per command with a result, as the native writers write them
// (printed by fixture/print_records.cpp at build time).
export const recordsFile = path.resolve(process.env.BRINDLE_FIXTURE_RECORDS ?? "fixture-records.json");

export function fixtureAnswers(): Record<string, Answer> {
  const records: Record<string, unknown> = JSON.parse(readFileSync(recordsFile, "utf8"));
  return Object.fromEntries(Object.entries(records).map(([name, value]) => [name, { value }]));
}

const TYPES: [string, string][] = [
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript"],
  [".css", "text/css"],
  [".woff2", "font/woff2"],
];

export function contentType(key: string): string {
  return TYPES.find(([ending]) => key.endsWith(ending))?.[1] ?? "application/octet-stream";
}

// The shell's lookup: the path, then with ".html", then with "/index.html", then "/index.html".
export function lookup(dir: string, urlPath: string): string {
  const isFile = (key: string) => {
    const file = path.join(dir, key);
    return file.startsWith(dir + path.sep) && existsSync(file) && statSync(file).isFile();
  };
  for (const key of [urlPath, urlPath + ".html", urlPath.replace(/\/$/, "") + "/index.html"]) {
    if (isFile(key)) return key;
  }
  return "/index.html";
}

export interface DistServer {
  url: string;
  requests: string[];
  close(): Promise<void>;
}

export async function serveDist(dir = distDir): Promise<DistServer> {
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    try {
      const urlPath = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
      requests.push(urlPath);
      const key = lookup(dir, urlPath);
      const body = readFileSync(path.join(dir, key));
      res.writeHead(200, { "content-type": contentType(key), "cache-control": "no-store" });
      res.end(body);
    } catch (err) {
      res.writeHead(500, { "content-type": "text/plain" });
      res.end(String(err));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

export function chromiumPath(): string {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const file = path.join(dir, name);
      if (dir && existsSync(file)) return file;
    }
  }
  throw new Error("chromium not found on PATH (scripts/install-deps installs it)");
}

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: ["--disable-gpu"] });
}

export const CLOCK_START = Date.UTC(2026, 11, 26, 9, 0, 0);

export interface Chromium {
  browser: Browser;
  server: DistServer;
}

// One browser and one server of dist for the tests of a file (or suite): started before them, closed
// after them.
export function sharedChromium(dir = distDir): Chromium {
  const shared = {} as Chromium;
  before(async () => {
    shared.browser = await launchChromium();
    shared.server = await serveDist(dir);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

export interface PageOptions {
  // false: no global object (an ordinary browser). Otherwise answers merged over the fixtures.
  standIn?: false | { answers?: Record<string, Answer>; listenDelayMs?: number };
  timezoneId?: string;
  // Runs in the page before anything else, after the stand-in (storage set-up and the like).
  initScript?: string;
  // Installs page.clock, paused, before the page loads, so every timer of the page is the test's.
  clock?: boolean;
  viewport?: { width: number; height: number };
  // The page's device pixel ratio (default 1).
  deviceScaleFactor?: number;
  path?: string;
  // false: the page's scripts run but the application is not mounted, for tests of the bridge or
  // of single components that want a quiet page (no calls, no frame). Default true.
  app?: boolean;
}

export interface OpenPage {
  page: Page;
  context: BrowserContext;
  close(): Promise<void>;
}

export async function openPage({ browser, server }: Chromium, options: PageOptions = {}): Promise<OpenPage> {
  const context = await browser.newContext({
    timezoneId: options.timezoneId,
    viewport: options.viewport ?? { width: 1280, height: 800 },
    deviceScaleFactor: options.deviceScaleFactor,
    locale: "ru-RU",
  });
  const page = await context.newPage();
  if (options.clock) {
    // Paused: time moves only when the test runs the clock.
    await page.clock.install({ time: CLOCK_START });
    await page.clock.pauseAt(CLOCK_START + 1000);
  }
  if (options.standIn !== false) {
    const config: StandInConfig = {
      table: commandTable,
      answers: { ...fixtureAnswers(), ...(options.standIn?.answers ?? {}) },
      listenDelayMs: options.standIn?.listenDelayMs,
    };
    await page.addInitScript(installStandIn, config);
  }
  if (options.app === false) await page.addInitScript({ content: "window.__BRINDLE_BARE_PAGE__ = true;" });
  if (options.initScript) await page.addInitScript({ content: options.initScript });
  await page.goto(server.url + (options.path ?? "/index.html"));
  if (harnessFile) await page.addScriptTag({ content: readFileSync(harnessFile, "utf8") });
  return { page, context, close: () => context.close() };
}

export function screenshotPath(name: string): string {
  mkdirSync(screensDir, { recursive: true });
  return path.join(screensDir, name);
}
