// Library page tests: recordings and analyses as the native writers shape them, small media files
// made with ffmpeg, and the library opened in Chromium with the stand-in under page.clock.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import * as esbuild from "esbuild";
import type { Page } from "playwright-core";
import type { AnalysisView, Commitment, Recording, TranscriptSegment } from "../../src/bridge/records";
import { fixtureAnswers, openPage, type Chromium, type OpenPage } from "./chromium";
import type { Answer } from "./standin";

export function recording(id: number, over: Partial<Recording> = {}): Recording {
  return {
    id,
    uuid: `00000000-0000-4000-8000-${String(id).padStart(12, "0")}`,
    started_at_utc: "2026-12-26T08:00:00Z",
    duration_ms: 120000,
    status: "ready",
    source_app: null,
    window_title: `Запись ${id}`,
    mode: "account",
    mic_path: `/data/recordings/${id}/mic.ogg`,
    sys_path: `/data/recordings/${id}/sys.ogg`,
    error: null,
    capture_kind: "none",
    video_path: null,
    video_error: null,
    deliverable_path: null,
    video_first_pts_ms: null,
    analysis_error: null,
    is_lesson: false,
    ...over,
  };
}

export function segment(id: number, speaker: string, startMs: number, endMs: number, text: string, recordingId = 1): TranscriptSegment {
  return { id, recording_id: recordingId, track: speaker.startsWith("me") ? "mic" : "sys", speaker, t_start_ms: startMs, t_end_ms: endMs, text };
}

export function commitment(id: number, text: string, over: Partial<Commitment> = {}): Commitment {
  return { id, recording_id: 1, kind: "task", direction: "mine", text, assignee: null, due: null, status: "open", ...over };
}

export function analysis(over: Partial<AnalysisView> = {}): AnalysisView {
  return {
    status: "ready",
    report_json: JSON.stringify({ summary: "Обсудили план" }),
    template_key: "standup",
    segments: [segment(1, "me", 0, 4000, "Привет"), segment(2, "them", 4000, 9000, "Здравствуйте")],
    commitments: [],
    analysis_error: null,
    ...over,
  };
}

// Test media, made once per process: a 120 s Opus tone and a 120 s VP8 picture.
let mediaDir: string | null = null;
export function mediaFiles(): { audio: string; video: string } {
  if (!mediaDir) {
    const dir = mkdtempSync(path.join(tmpdir(), "brindle-library-media-"));
    mediaDir = dir;
    process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
    const ff = (args: string[]) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
    ff(["-f", "lavfi", "-i", "sine=f=440:d=120", "-c:a", "libopus", "-b:a", "8k", path.join(dir, "tone.ogg")]);
    ff(["-f", "lavfi", "-i", "color=c=gray:s=64x36:r=2:d=120", "-c:v", "libvpx", "-b:v", "8k", path.join(dir, "picture.webm")]);
  }
  return { audio: path.join(mediaDir, "tone.ogg"), video: path.join(mediaDir, "picture.webm") };
}

let hostScript: string | null = null;
export function libraryHost(): string {
  if (hostScript === null) {
    const out = esbuild.buildSync({
      entryPoints: [path.resolve("test/support/library-host.tsx")],
      bundle: true,
      write: false,
      format: "iife",
      target: "es2022",
      jsx: "automatic",
      define: { "process.env.NODE_ENV": '"production"' },
      logLevel: "error",
    });
    hostScript = out.outputFiles[0].text;
  }
  return hostScript;
}

export interface LibraryOptions {
  rows: Recording[];
  analysis?: AnalysisView | null;
  answers?: Record<string, Answer>;
  viewport?: { width: number; height: number };
  initScript?: string;
  // Serve real media for the stand-in's file addresses: audio for .ogg/.m4a paths, video otherwise.
  media?: boolean;
  theme?: "dark" | "light";
}

export interface Library extends OpenPage {
  calls(name: string): Promise<unknown[]>;
  // The frame's file and processing commands, as "reveal:ID", "revealDeliverable:ID", "build:ID", "process:ID".
  actions(): Promise<string[]>;
  answer(name: string, a: Answer): Promise<void>;
  emit(name: string, payload: unknown): Promise<void>;
  toasts(): Promise<string[]>;
  // Runs the page clock and lets the answers settle.
  run(ms: number): Promise<void>;
}

export async function openLibrary(chromium: Chromium, options: LibraryOptions): Promise<Library> {
  // Signed in (a stored token), so the frame shows its views.
  const ai = fixtureAnswers().get_ai_settings?.value as Record<string, unknown>;
  const answers: Record<string, Answer> = {
    get_ai_settings: { value: { ...ai, server_token: "token" } },
    list_recordings: { value: options.rows },
    get_analysis: options.analysis === null ? { error: "нет анализа" } : { value: options.analysis ?? analysis() },
    get_recording_waveform: { value: Array.from({ length: 160 }, (_, i) => (i % 10) / 10) },
    ...(options.answers ?? {}),
  };
  const theme = options.theme ?? "dark";
  const opened = await openPage(chromium, {
    clock: true,
    standIn: { answers },
    viewport: options.viewport,
    initScript: [`try { localStorage.setItem("ostrel-theme", "${theme}"); } catch {}`, options.initScript ?? ""].join("\n"),
    timezoneId: "Europe/Moscow",
  });
  const { page } = opened;
  if (options.media) {
    const files = mediaFiles();
    // With byte ranges, as the shell's media server answers, so the element can read an Ogg
    // file's duration from its end.
    await page.route("http://127.0.0.1:1/**", (route) => {
      const url = route.request().url();
      const audio = /\.(ogg|m4a)$/i.test(url);
      const body = readFileSync(audio ? files.audio : files.video);
      const contentType = audio ? "audio/ogg" : "video/webm";
      const range = /^bytes=(\d*)-(\d*)$/.exec(route.request().headers()["range"] ?? "");
      if (!range) return route.fulfill({ status: 200, contentType, headers: { "accept-ranges": "bytes" }, body });
      const start = range[1] === "" ? Math.max(0, body.length - Number(range[2])) : Number(range[1]);
      const end = range[1] !== "" && range[2] !== "" ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
      return route.fulfill({
        status: 206,
        contentType,
        headers: { "accept-ranges": "bytes", "content-range": `bytes ${start}-${end}/${body.length}` },
        body: body.subarray(start, end + 1),
      });
    });
  }
  // The real page: the frame, entered at the library from the rail.
  await page.getByRole("button", { name: "Библиотека" }).click();
  await page.waitForSelector(".library-panes");
  const library: Library = {
    ...opened,
    calls: (name) => page.evaluate((n) => window.__STANDIN__!.calls.filter((c) => c.name === n).map((c) => c.args), name),
    answer: (name, a) => page.evaluate(([n, v]) => void (window.__STANDIN__!.answers[n as string] = v as Answer), [name, a] as const),
    emit: (name, payload) => page.evaluate(([n, p]) => void window.__STANDIN__!.emit(n as string, p), [name, payload] as const),
    toasts: () => page.locator(".toast-item").allInnerTexts(),
    actions: () =>
      page.evaluate(() => {
        const names: Record<string, string> = {
          reveal_recording: "reveal",
          reveal_deliverable: "revealDeliverable",
          build_deliverable: "build",
          process_recording: "process",
        };
        return window.__STANDIN__!.calls.filter((c) => c.name in names).map((c) => `${names[c.name]}:${(c.args as { id: number }).id}`);
      }),
    run: async (ms) => {
      await page.clock.runFor(ms);
      // React commits on its own message loop, outside the page clock.
      await page.waitForTimeout(30);
    },
  };
  await library.run(0);
  return library;
}

export async function selectRow(page: Page, title: string): Promise<void> {
  await page.locator(".library-row").filter({ has: page.locator(".library-row-title").getByText(title, { exact: true }) }).click();
}

// Polls a condition in real time (the page clock stays where the test put it).
export async function until<T>(probe: () => Promise<T>, ok: (v: T) => boolean, what: string, timeoutMs = 5000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last = await probe();
  while (!ok(last)) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 25));
    last = await probe();
  }
  return last;
}

// A key as a Russian layout sends it (the test keyboard knows only the US layout).
export async function pressKey(page: Page, key: string): Promise<void> {
  await page.evaluate((k) => {
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  }, key);
}
