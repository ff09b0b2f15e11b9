// The page's calls through the bridge in the real window: the program's shell test executable,
// signed in against the fake account server, on an X display of its own, over a store seeded with
// a short recording and a two-hour one with 1,500 transcript lines (and, for the library's case,
// BRINDLE_BENCH_ROWS recordings in all). Measured from the page, one call at a time: a call the
// test executable answers itself (the channel alone), `get_ai_settings` (a command answered on the
// main thread), `get_analysis` of the short recording and of the long one (a task; its answer is
// about 720 KB of JSON). Each call's time is split at the moments the shell received it and the
// command answered (the test executable's "call:NAME" and "answered:NAME" marks): the way in, the
// command, and the way back (the main loop, the answer made a script value, WebKit's reply to the
// web process, the page's promise). The page's and the shell's clocks agree to about a
// millisecond (WebKit gives the page whole milliseconds), so the way in and back carry that
// much error in opposite directions; the command's time is the shell's own clock. Measured
// with the page idle on its first view, then again in the library with every row in place and the
// detail shown. Prints its figures; asserts nothing about time.
// Run from the repository, after a release build (`scripts/build release`):
//   scripts/with-services scripts/page-bench bridge_bench
import { execFileSync } from "node:child_process";
import { cpus, loadavg } from "node:os";
import { test } from "node:test";
import { startPageServices, startRealWindow, waitInPage, type RealWindow } from "../apps/desktop/ui/test/support/real-window";
import type { Mark } from "../apps/desktop/ui/test/support/webkit";

const ROWS = Number(process.env.BRINDLE_BENCH_ROWS ?? 10_000);
const LINES = 1_500;
const CALLS = Number(process.env.BRINDLE_BENCH_CALLS ?? 24);
const LONG = ROWS; // the newest recording
const SHORT = ROWS - 1;

function seed(db: string): void {
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS})
    INSERT INTO recordings (id, uuid, started_at_utc, duration_ms, status, window_title, mic_path, sys_path, capture_kind)
    SELECT i, printf('00000000-0000-4000-8000-%012d', i),
      strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || (i * 45) || ' minutes'),
      CASE WHEN i = ${LONG} THEN 7200000 ELSE 300000 END, 'ready', 'Созвон ' || i, '/nonexistent/mic.ogg', '/nonexistent/sys.ogg', 'none'
    FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${LINES - 1})
    INSERT INTO transcripts (recording_id, track, speaker, t_start_ms, t_end_ms, text)
    SELECT ${LONG}, CASE WHEN i % 3 THEN 'sys' ELSE 'mic' END, CASE WHEN i % 3 THEN 'them-' || (i % 2) ELSE 'me' END,
      i * 4800, i * 4800 + 4000,
      'R${LONG} line ' || i || ': token' || (i % 97) || ' ' || replace(hex(zeroblob(4 + (i % 7) * 9)), '00', 'слово word ')
    FROM n;
    INSERT INTO transcripts (recording_id, track, speaker, t_start_ms, t_end_ms, text) VALUES
      (${SHORT}, 'mic', 'me', 0, 4000, 'Привет'), (${SHORT}, 'sys', 'them-0', 4000, 8000, 'Здравствуйте'),
      (${SHORT}, 'mic', 'me', 8000, 12000, 'Начнём');
    INSERT INTO reports (recording_id, template_key, report_json, model) VALUES
      (${LONG}, 'standup', '{"summary":"Обсудили план"}', 'fake'), (${SHORT}, 'standup', '{"summary":"Коротко"}', 'fake');
    COMMIT;`;
  execFileSync("sqlite3", [db, sql]);
}

// In the page: CALLS calls of one command, one at a time with a pause between them. Each is timed
// from the message posted to its answer's text (the channel's own promise), then parsed as the
// bridge does; the wall time of the posting is kept for the shell's mark.
const PAGE = `
  window.__bridgeBench = window.__bridgeBench ?? {};
  const B = window.__bridgeBench;
  B.run = async (name, args, n) => {
    const channel = window.webkit.messageHandlers.brindle;
    const out = [];
    for (let i = 0; i < n; i++) {
      await new Promise((r) => setTimeout(r, 40));
      const t0 = performance.now();
      const text = await channel.postMessage({ name, args });
      const t1 = performance.now();
      if (typeof text !== "string" || text[0] !== "o") throw new Error(name + ": " + String(text).slice(0, 200));
      JSON.parse(text.slice(1));
      const t2 = performance.now();
      out.push({ at: performance.timeOrigin + t0, total: t1 - t0, parse: t2 - t1, bytes: text.length - 1 });
    }
    return out;
  };
  return true;
`;

interface Call {
  at: number; // wall time of the posting, ms
  total: number;
  parse: number;
  bytes: number;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1];
const ms = (v: number) => v.toFixed(1);
const range = (values: number[]) => `${ms(median(values))} (${ms(Math.min(...values))}-${ms(Math.max(...values))})`;

test("the bridge's calls in the real window", { timeout: 30 * 60_000 }, async () => {
  const services = await startPageServices();
  let win: RealWindow | undefined;
  try {
    const display = await services.display(1920, 1080);
    win = await startRealWindow(services, {
      env: { DISPLAY: display, BRINDLE_TESTHOST_ANSWER_MARKS: "1" }, serverUrl: services.urls.account, signedIn: true });
    seed(win.db);
    await win.restart();
    await win.loadHarness();
    const main = await win.x.mainWindow();
    win.x.activate(main);
    await waitInPage(win.host, `document.querySelector(".app-frame")`, 60_000, "the signed-in frame");
    const host = win.host;
    await host.eval(PAGE);

    // The shell's marks are on its monotonic clock, the page's stamps on the wall clock: one reading
    // of both in the shell relates them.
    const clock = await host.eval<{ monotonic_ns: number; realtime_ns: number }>(
      `return await window.__BRINDLE__.core.invoke("test_clock", {});`);
    const wallOfMark = (ns: number) => (ns - clock.monotonic_ns + clock.realtime_ns) / 1e6;

    const cases: [string, string, Record<string, unknown>][] = [
      ["the channel alone (test_echo)", "test_echo", { a: 1 }],
      ["get_ai_settings (on the main thread)", "get_ai_settings", {}],
      ["get_analysis, 3 lines (a task)", "get_analysis", { id: SHORT }],
      [`get_analysis, ${LINES} lines (a task)`, "get_analysis", { id: LONG }],
    ];
    // One line of figures for a run of calls, split at the shell's marks made during it.
    const report = (label: string, name: string, calls: Call[], since: Mark[]) => {
      const received = since.filter((m) => m.mark === `call:${name}`);
      const answered = since.filter((m) => m.mark === `answered:${name}`);
      const line = `  ${label}, ${calls[0].bytes} bytes: round trip ${range(calls.map((c) => c.total))} ms`;
      if (received.length !== calls.length || answered.length !== calls.length) {
        console.log(`${line} (${received.length} and ${answered.length} marks for ${calls.length} calls: not split)`);
        return;
      }
      const inward = calls.map((c, i) => wallOfMark(received[i].ns) - c.at);
      const command = calls.map((_, i) => (answered[i].ns - received[i].ns) / 1e6);
      const back = calls.map((c, i) => c.at + c.total - wallOfMark(answered[i].ns));
      console.log(`${line}; in ${range(inward)}, the command ${range(command)}, back ${range(back)}; then JSON.parse ${range(calls.map((c) => c.parse))} ms`);
    };
    const scene = async (label: string) => {
      const loop = await host.eval<number>(`const t0 = performance.now(); let x = 0; for (let i = 0; i < 20_000_000; i++) x += i % 7; return performance.now() - t0 + (x < 0 ? 1 : 0);`);
      console.log(`${label}: machine load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} processors; ` +
        `a fixed script loop (20 M steps) ${ms(loop)} ms`);
    };
    const measure = async (label: string) => {
      await scene(label);
      for (const [what, name, args] of cases) {
        const from = host.marks().length;
        const calls = await host.eval<Call[]>(`return await window.__bridgeBench.run(${JSON.stringify(name)}, ${JSON.stringify(args)}, ${CALLS});`);
        report(what, name, calls, host.marks().slice(from));
      }
    };

    await measure("the first view, idle");
    // Into the library, calling while the page mounts the rows and the detail: the page's main
    // thread is busy, and a call waits for it.
    await scene(`entering the library, ${ROWS} rows`);
    const from = host.marks().length;
    await host.eval(`
      const B = window.__bridgeBench;
      B.busy = null;
      document.querySelector('.rail-button[aria-label="Библиотека"]').click();
      B.run("test_echo", { a: 1 }, ${CALLS * 2}).then((calls) => (B.busy = { calls }), (e) => (B.busy = { error: String(e) }));
      return true;`);
    const busy = await waitInPage<{ calls: Call[]; error?: string }>(host, `window.__bridgeBench.busy`, 10 * 60_000, "the calls while entering");
    if (busy.error) throw new Error(`calls while entering the library: ${busy.error}`);
    report("the channel alone (test_echo)", "test_echo", busy.calls, host.marks().slice(from));
    // Then every row in place, the newest recording's detail shown.
    await waitInPage(host, `document.querySelectorAll(".library-row").length >= ${ROWS} && document.querySelector(".transcript-item")`, 10 * 60_000,
      "every row and the transcript");
    await new Promise((r) => setTimeout(r, 2000));
    await measure(`the library, ${ROWS} rows and the detail shown, idle`);
  } finally {
    await win?.close();
    await services.close();
  }
});
