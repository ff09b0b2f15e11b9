// WebKitGTK test support: the shell's test executable under the test services' X server, with its own
// XDG folders and no session bus (so parallel runs never meet as a second instance), serving dist
// through the shell's own scheme and lookup. A test runs scripts in its page and gets their values,
// the shell's time marks and PNG snapshots back.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { inflateSync } from "node:zlib";
import { after, before } from "node:test";
import { distDir, harnessFile } from "./chromium";

export const testhostPath = process.env.BRINDLE_TESTHOST ?? "";

export interface Mark {
  mark: string;
  ns: number;
}

export interface Testhost {
  // The test executable's process id (its window is found by it).
  pid: number;
  // Runs an async function body in the page; it must return JSON.
  eval<T = unknown>(body: string): Promise<T>;
  snapshot(file: string): Promise<void>;
  marks(): Mark[];
  waitForMark(name: string, timeoutMs?: number): Promise<Mark>;
  stderr(): string;
  // The orderly exit (SIGTERM); gives the exit code.
  stop(): Promise<number | null>;
}

// Folders a run keeps across restarts of the program (the page's local storage lives in them).
export function makeHome(): { dir: string; remove(): void } {
  const dir = mkdtempSync(path.join(tmpdir(), "brindle-webkit-"));
  for (const sub of ["data", "config", "cache", "run"]) mkdirSync(path.join(dir, sub), { mode: 0o700 });
  // WebKit's helper processes may still write into the folders for a while after the program
  // ended (they notice its end late on a loaded machine): removal is best-effort, never a failure.
  const remove = () => {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (err) {
      console.error(`left ${dir}: ${String(err)}`);
    }
  };
  return { dir, remove };
}

// `extraEnv` is applied last (a display, bus or XDG folders of the test's own; the test executable's
// switches). `program` is the test executable's file (a copy of its own, for a test that replaces it).
export function testhostEnv(home: string, webRoot = distDir, extraEnv: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: path.join(home, "run"),
    BRINDLE_WEB_ROOT: webRoot,
    NO_AT_BRIDGE: "1",
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  Object.assign(env, extraEnv);
  return env;
}

export async function startTesthost(home: string, webRoot = distDir, extraEnv: NodeJS.ProcessEnv = {}, program = testhostPath): Promise<Testhost> {
  if (!program) throw new Error("BRINDLE_TESTHOST is not set: the shell's test executable was not built");
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run under scripts/with-services");
  const env = testhostEnv(home, webRoot, extraEnv);
  const child: ChildProcessWithoutNullStreams = spawn(program, [], { env, stdio: ["pipe", "pipe", "pipe"] });
  const marks: Mark[] = [];
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  const markWaiters: (() => void)[] = [];
  let err = "";
  let exited: number | null | undefined;
  const exit = new Promise<number | null>((resolve) =>
    child.on("exit", (code) => {
      exited = code;
      for (const p of pending.values()) p.reject(new Error(`the test executable ended (${code}): ${err.slice(-2000)}`));
      markWaiters.forEach((w) => w());
      resolve(code);
    }),
  );
  child.stderr.on("data", (d) => (err += d));
  createInterface({ input: child.stdout }).on("line", (line) => {
    let msg: { id?: number; value?: unknown; error?: string; mark?: string; ns?: number };
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg.mark !== undefined) {
      marks.push({ mark: msg.mark, ns: msg.ns ?? 0 });
      markWaiters.splice(0).forEach((w) => w());
    } else if (msg.id !== undefined && pending.has(msg.id)) {
      const p = pending.get(msg.id)!;
      pending.delete(msg.id);
      if (msg.error !== undefined) p.reject(new Error(msg.error));
      else p.resolve(msg.value);
    }
  });
  let nextId = 1;
  const request = (fields: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      if (exited !== undefined) return reject(new Error(`the test executable ended (${exited})`));
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, ...fields }) + "\n");
    });
  const host: Testhost = {
    pid: child.pid ?? 0,
    eval: <T>(body: string) => request({ eval: body }) as Promise<T>,
    snapshot: async (file) => {
      mkdirSync(path.dirname(file), { recursive: true });
      await request({ snapshot: file });
    },
    marks: () => [...marks],
    async waitForMark(name, timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = marks.find((m) => m.mark === name);
        if (found) return found;
        if (exited !== undefined) throw new Error(`the test executable ended (${exited}) before "${name}": ${err.slice(-2000)}`);
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`no mark "${name}" within ${timeoutMs} ms`);
        await new Promise<void>((resolve) => {
          const t = setTimeout(resolve, left);
          markWaiters.push(() => {
            clearTimeout(t);
            resolve();
          });
        });
      }
    },
    stderr: () => err,
    async stop() {
      if (exited === undefined) child.kill("SIGTERM");
      const kill = setTimeout(() => child.kill("SIGKILL"), 20_000);
      const code = await exit;
      clearTimeout(kill);
      return code;
    },
  };
  await host.waitForMark("page-loaded");
  return host;
}

// Loads a script (the page harness) into the running page.
export async function loadScript(host: Testhost, file: string): Promise<void> {
  await host.eval(`${readFileSync(file, "utf8")}\n;return true;`);
}

// One test executable with the page harness loaded for the tests of a suite: started before them
// (handed to `started`), stopped after them, its folders removed.
export function suiteTesthost(started: (host: Testhost) => void): void {
  const home = makeHome();
  let running: Testhost | undefined;
  before(async () => {
    running = await startTesthost(home.dir);
    await loadScript(running, harnessFile);
    started(running);
  });
  after(async () => {
    await running?.stop();
    home.remove();
  });
}

// The pixel at (x, y) of an 8-bit RGB or RGBA PNG without interlacing, as cairo writes them.
export function pngPixel(file: string, x: number, y: number): [number, number, number] {
  const png = readFileSync(file);
  let width = 0;
  let colorType = 0;
  const idat: Buffer[] = [];
  for (let at = 8; at < png.length; ) {
    const len = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      colorType = data[9];
      if (data[8] !== 8 || data[12] !== 0) throw new Error("unsupported PNG");
    } else if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const bpp = colorType === 6 ? 4 : colorType === 2 ? 3 : 0;
  if (!bpp) throw new Error(`unsupported PNG colour type ${colorType}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  let prev = Buffer.alloc(stride);
  let row = Buffer.alloc(stride);
  for (let r = 0; r <= y; r++) {
    const filter = raw[r * (stride + 1)];
    const line = raw.subarray(r * (stride + 1) + 1, (r + 1) * (stride + 1));
    row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? row[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = v & 0xff;
    }
    prev = row;
  }
  return [row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]];
}
