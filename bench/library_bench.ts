// The library in the real window: the program's shell test executable, signed in against the fake
// account server, on an X display of its own (Xvfb composites in software), over a store seeded
// with 10,000 recordings, two of them two hours long with 1,500 transcript lines each. The page is
// the program's own, built with its timing marks switched on. Measured, over several runs each:
// selecting a recording to its transcript drawn (with where the time goes), animation-frame
// intervals above 1.5 × their median while the transcript scrolls, a search keystroke (real keys)
// to the filtered list committed, in the library's list and in the transcript, and 100 waveform
// drawings timed together. Beside the selection and keystroke figures it prints the window's own
// floor for the same steps with no work of the page's, so that the page's share can be told from
// the window's. Prints its figures; asserts nothing about time.
// Run from the repository, after a release build (`scripts/build release`):
//   scripts/with-services scripts/page-bench library_bench
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startPageServices, startRealWindow, waitInPage, type RealWindow } from "../apps/desktop/ui/test/support/real-window";

const RECORDINGS = 10_000;
const LINES = 1_500;
// The first few selections after entering the library also pay for warming the window (its
// first layouts of a long transcript, the script engine's first compiles); 20 keep the median
// from resting on them.
const RUNS = Number(process.env.BRINDLE_BENCH_RUNS ?? 20);
// The two long recordings: the newest two.
const LONG = [RECORDINGS, RECORDINGS - 1];


// The page with its timing marks, built like the shipped one into a folder of its own.
function buildMarkedPage(out: string, ui: string): void {
  const script = `import { buildWebFiles, readEndpointDefaults } from ${JSON.stringify(path.join(ui, "scripts/web-files.mjs"))};
    await buildWebFiles(${JSON.stringify(out)}, readEndpointDefaults(), { __BRINDLE_TIMING_MARKS__: "true" });`;
  execFileSync(process.execPath, ["--input-type=module", "-e", script], { stdio: "inherit" });
}

function seed(db: string, media: string): void {
  const q = (s: string) => `'${s.replace(/'/g, "''")}'`;
  const mic = q(path.join(media, "mic.ogg"));
  const sys = q(path.join(media, "sys.ogg"));
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${RECORDINGS})
    INSERT INTO recordings (id, uuid, started_at_utc, duration_ms, status, window_title, mic_path, sys_path, capture_kind, analysis_error)
    SELECT i, printf('00000000-0000-4000-8000-%012d', i),
      strftime('%Y-%m-%dT%H:%M:%SZ', '2026-01-01', '+' || (i * 45) || ' minutes'),
      CASE WHEN i >= ${RECORDINGS - 1} THEN 7200000 ELSE 300000 + (i % 50) * 60000 END,
      CASE WHEN i % 11 = 0 THEN 'finalized' WHEN i % 13 = 0 THEN 'error' ELSE 'ready' END,
      (CASE i % 5 WHEN 0 THEN 'Planning ' WHEN 1 THEN 'Созвон с клиентом ' WHEN 2 THEN 'Demo call ' WHEN 3 THEN 'Интервью ' ELSE 'Standup ' END) || i,
      ${mic}, ${sys}, 'none', CASE WHEN i % 17 = 0 THEN 'language model: timeout' ELSE NULL END
    FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${LINES - 1})
    INSERT INTO transcripts (recording_id, track, speaker, t_start_ms, t_end_ms, text)
    SELECT r.id, CASE WHEN i % 3 THEN 'sys' ELSE 'mic' END, CASE WHEN i % 3 THEN 'them-' || (i % 2) ELSE 'me' END,
      i * 4800, i * 4800 + 4000,
      'R' || r.id || ' line ' || i || ': token' || (i % 97) || ' ' || replace(hex(zeroblob(4 + (i % 7) * 9)), '00', 'слово word ')
    FROM n, (SELECT ${LONG[0]} AS id UNION ALL SELECT ${LONG[1]}) AS r;
    INSERT INTO reports (recording_id, template_key, report_json, model) VALUES
      (${LONG[0]}, 'standup', '{"summary":"Обсудили план"}', 'fake'), (${LONG[1]}, 'standup', '{"summary":"Обсудили план"}', 'fake');
    COMMIT;`;
  execFileSync("sqlite3", [db, sql]);
}

// A keystroke: to the list committed, to the frame after it painted, and to the frame showing the
// typed character painted.
interface Typed {
  committed: number;
  painted: number;
  echo: number;
}

interface Selection {
  committed: number; // the selection's first commit
  received: number; // get_analysis answered
  analysisCommitted: number;
  lines: number; // the new recording's lines in the page
  drawn: number; // the frame holding them painted
}

const PAGE = `
  window.__bench = window.__bench ?? {};
  const B = window.__bench;
  B.markAfter = (name, t0) => performance.getEntriesByName(name, "mark").map((m) => m.startTime).find((t) => t >= t0) ?? null;
  B.afterPaint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  // A 10 ms timer: its longest gap is how long the window was busy at a stretch.
  B.busyGauge = () => {
    let last = performance.now(), longest = 0, ticking = true;
    const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (ticking) setTimeout(tick, 10); };
    setTimeout(tick, 10);
    return { take: () => { const l = longest; longest = 0; return l; }, stop: () => { ticking = false; return longest; } };
  };
  B.select = async (id) => {
    await B.afterPaint();
    performance.clearMarks();
    const tag = "R" + id + " line";
    const detail = document.querySelector(".library-detail");
    let tLines = 0;
    const seen = new Promise((resolve) => {
      const check = () => {
        const first = document.querySelector(".transcript-item");
        if (first && first.textContent.includes(tag)) { tLines = performance.now(); observer.disconnect(); resolve(); }
      };
      const observer = new MutationObserver(check);
      observer.observe(detail, { childList: true, subtree: true, characterData: true });
    });
    const row = document.querySelector('.library-row[data-id="' + id + '"]');
    const t0 = performance.now();
    row.click();
    await seen;
    const drawn = await B.afterPaint();
    const at = (name) => { const t = B.markAfter(name, t0); return t === null ? -1 : t - t0; };
    return { committed: at("library-selection-committed"), received: at("library-analysis-received"),
      analysisCommitted: at("library-analysis-committed"), lines: tLines - t0, drawn: drawn - t0 };
  };
  // The window's own share, with no work of the page's: a small element of the bench's own over
  // the page, whose text changes. A selection's floor: the same analysis asked of the program
  // straight through the bridge, then the small change painted. A frame's floor: the change alone.
  B.floorText = () => {
    if (!B.floorEl) {
      B.floorEl = document.createElement("span");
      B.floorEl.style.cssText = "position: fixed; right: 8px; bottom: 8px; z-index: 10; padding: 2px 6px; font: 12px monospace; color: #fff; background: #333";
      B.floorEl.textContent = "floor";
      document.body.appendChild(B.floorEl);
    }
    return B.floorEl;
  };
  B.floorSelect = async (id) => {
    const el = B.floorText();
    await B.afterPaint();
    const t0 = performance.now();
    const answer = await window.__BRINDLE__.core.invoke("get_analysis", { id });
    const received = performance.now() - t0;
    el.textContent = id + ": " + answer.segments.length;
    const drawn = await B.afterPaint();
    return { received, drawn: drawn - t0 };
  };
  B.floorFrame = async () => {
    const el = B.floorText();
    await B.afterPaint();
    const t0 = performance.now();
    el.textContent = "frame " + t0.toFixed(0);
    return (await B.afterPaint()) - t0;
  };
  // A keystroke's floor: a bare field of the bench's own, whose input event asks for a later task
  // the way the page's deferred render is scheduled (the page's setImmediate where it has one, else
  // a MessageChannel), and that task marks. The window's editing and whatever frame it paints in
  // between, and nothing of the list's.
  B.floorField = () => {
    if (document.getElementById("bench-floor-field")) return;
    const field = document.createElement("input");
    field.id = "bench-floor-field";
    field.style.cssText = "position: fixed; left: 8px; bottom: 8px; z-index: 10; width: 240px";
    const mark = () => performance.mark("bench-floor-task");
    let later = globalThis.setImmediate;
    if (typeof later !== "function") {
      const channel = new MessageChannel();
      channel.port1.onmessage = mark;
      later = () => channel.port2.postMessage(null);
    }
    field.addEventListener("input", () => later(mark));
    document.body.appendChild(field);
  };
  return true;
`;

const stats = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  return { median: s[s.length >> 1], min: s[0], max: s[s.length - 1] };
};
const ms = (v: number) => v.toFixed(1);
const list = (values: number[]) => values.map(ms).join(", ");

test("the library with 10,000 recordings in the real window", { timeout: 30 * 60_000 }, async () => {
  const work = mkdtempSync(path.join(tmpdir(), "brindle-library-bench-"));
  const services = await startPageServices();
  let win: RealWindow | undefined;
  try {
    // BRINDLE_BENCH_UI: another copy of apps/desktop/ui to build the page from (an earlier version,
    // for a reference run; without the marks, its runs skip the search figures).
    const ui = process.env.BRINDLE_BENCH_UI ?? process.cwd();
    const web = path.join(work, "dist");
    buildMarkedPage(web, ui);
    const media = path.join(work, "media");
    execFileSync("mkdir", ["-p", media]);
    for (const [name, hz] of [["mic.ogg", 440], ["sys.ogg", 660]] as const)
      execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=f=${hz}:d=10`, "-c:a", "libopus", "-b:a", "24k", path.join(media, name)]);

    const display = await services.display(1920, 1080);
    win = await startRealWindow(services, { env: { DISPLAY: display }, serverUrl: services.urls.account, signedIn: true, webRoot: web });
    seed(win.db, media);
    // Started again over the seeded store: the frame's first list holds every recording.
    await win.restart();
    await win.loadHarness();
    const parlevo = await win.x.mainWindow();
    win.x.activate(parlevo);
    await waitInPage(win.host, `document.querySelector(".app-frame")`, 60_000, "the signed-in frame");
    const host = win.host;
    await host.eval(PAGE);

    // Into the library: the newest recording is selected and its transcript drawn, then every row
    // in place. A 10 ms timer runs throughout: its longest gap is how long the window was busy at
    // a stretch.
    await host.eval(`
      const B = window.__bench;
      B.entered = null;
      (async () => {
        const t0 = performance.now();
        const busy = B.busyGauge();
        document.querySelector('.rail-button[aria-label="Библиотека"]').click();
        const firstFrame = (await B.afterPaint()) - t0;
        const until = async (done) => { while (!done()) await new Promise((r) => setTimeout(r, 5)); };
        await until(() => document.querySelector(".transcript-item")?.textContent.includes("R${LONG[0]} line"));
        const drawn = (await B.afterPaint()) - t0;
        const busyToDrawn = busy.take();
        await until(() => document.querySelectorAll(".library-row").length >= ${RECORDINGS});
        const all = (await B.afterPaint()) - t0;
        B.entered = { firstFrame, drawn, all, busyToDrawn, busyAfter: busy.stop() };
      })().catch((e) => (B.entered = { error: String(e) }));
      return true;`);
    const entry = await waitInPage<{ firstFrame: number; drawn: number; all: number; busyToDrawn: number; busyAfter: number; error?: string }>(
      host, `window.__bench.entered`, 10 * 60_000, "the library entered");
    if (entry.error) throw new Error(`entering the library: ${entry.error}`);
    const rows = await host.eval<number>(`return document.querySelectorAll(".library-row").length;`);
    console.log(`library entered with ${rows} rows: first frame ${ms(entry.firstFrame)} ms after the click, the newest recording's transcript ` +
      `drawn ${ms(entry.drawn)} ms, every row in place and painted ${ms(entry.all)} ms; longest busy stretch (10 ms timer gap) ` +
      `${ms(entry.busyToDrawn)} ms until the transcript, ${ms(entry.busyAfter)} ms from then until every row`);
    // How fast this machine runs the page's script now: a fixed loop, for comparing runs.
    const loop = await host.eval<number>(`const t0 = performance.now(); let x = 0; for (let i = 0; i < 20_000_000; i++) x += i % 7; return performance.now() - t0 + (x < 0 ? 1 : 0);`);
    console.log(`machine load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} processors; a fixed script loop (20 M steps) ${ms(loop)} ms`);
    const { width, height } = await host.eval<{ width: number; height: number }>(`return { width: innerWidth, height: innerHeight };`);
    const area = await host.eval<{ height: number; lines: number }>(`return { height: document.querySelector(".detail-content").getBoundingClientRect().height,
      lines: document.querySelectorAll(".detail-content .transcript-item").length };`);
    console.log(`window ${width} × ${height}, device pixel ratio ${await host.eval<number>("return devicePixelRatio;")}; ` +
      `the transcript area ${ms(area.height)} px high with ${area.lines} lines drawn`);

    // Selection to transcript drawn, alternating between the two long recordings.
    // The floors come first, in a block of their own, back to back as the selections are: after
    // a selection, its later work (the waveform asked for 150 ms after it) would land in them.
    const selections = async (label: string) => {
      const floors: { received: number; drawn: number }[] = [];
      const frames: number[] = [];
      await host.eval(`window.__bench.floorText(); return true;`);
      for (let i = 0; i < RUNS; i++) {
        floors.push(await host.eval<{ received: number; drawn: number }>(`return await window.__bench.floorSelect(${LONG[(i + 1) % 2]});`));
        frames.push(await host.eval<number>(`return await window.__bench.floorFrame();`));
      }
      const runs: Selection[] = [];
      for (let i = 0; i < RUNS; i++) runs.push(await host.eval<Selection>(`return await window.__bench.select(${LONG[(i + 1) % 2]});`));
      const field = (k: keyof Selection) => runs.map((r) => r[k]);
      console.log(`selection to transcript drawn${label} (${LINES} lines, ${RECORDINGS} rows), ${RUNS} runs: ${list(field("drawn"))} ms; ` +
        `median ${ms(stats(field("drawn")).median)} ms (target under 100 ms)`);
      console.log(`  the window's floor, no page work: the same analysis asked through the bridge and a small change painted, ` +
        `median ${ms(stats(floors.map((f) => f.drawn)).median)} ms (answered ${ms(stats(floors.map((f) => f.received)).median)}); ` +
        `a small change painted, median ${ms(stats(frames).median)}, worst ${ms(stats(frames).max)} ms`);
      console.log(`  where it goes (medians from the click): selection committed ${ms(stats(field("committed")).median)}, analysis received ` +
        `${ms(stats(field("received")).median)}, analysis committed ${ms(stats(field("analysisCommitted")).median)}, lines in the page ` +
        `${ms(stats(field("lines")).median)}, frame painted ${ms(stats(field("drawn")).median)} ms`);
      for (const [i, r] of runs.entries())
        console.log(`  run ${i + 1}: committed ${ms(r.committed)}, received ${ms(r.received)}, analysis committed ${ms(r.analysisCommitted)}, lines ${ms(r.lines)}, drawn ${ms(r.drawn)}`);
    };

    // Scrolling the transcript 45 px a frame.
    const scrolling = async (label: string) => {
      // Started in the page and read back by short evals when done: an eval kept open through the
      // hundreds of frames sometimes got WebKit's "Unsupported result type" in place of this plain
      // object of numbers, which a short eval returns fine.
      await host.eval(`
        const B = window.__bench;
        B.scrolled = null;
        (async () => {
          const area = document.querySelector(".detail-content");
          area.scrollTop = 0;
          await B.afterPaint();
          const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
          const stamps = [];
          for (let i = 0; i < 300; i++) { area.scrollTop += 45; stamps.push(await frame()); }
          const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
          const sorted = [...gaps].sort((a, b) => a - b);
          const median = sorted[sorted.length >> 1];
          B.scrolled = { frames: gaps.length, median, long: gaps.filter((g) => g > 1.5 * median).length, worst: sorted[sorted.length - 1] };
        })().catch((e) => (B.scrolled = { error: String(e) }));
        return true;`);
      const scroll = await waitInPage<{ frames: number; median: number; long: number; worst: number; error?: string }>(
        host, `window.__bench.scrolled`, 10 * 60_000, "the transcript scrolled");
      if (scroll.error) throw new Error(`scrolling the transcript: ${scroll.error}`);
      console.log(`transcript scrolled 45 px a frame${label}: ${scroll.frames} intervals, median ${ms(scroll.median)} ms, ` +
        `${scroll.long} above 1.5 × median, longest ${ms(scroll.worst)} ms`);
    };

    // BRINDLE_BENCH_LIBRARY_ONLY=1: the entry, the selections and the library's search only.
    const libraryOnly = process.env.BRINDLE_BENCH_LIBRARY_ONLY === "1";
    await selections("");
    if (!libraryOnly) await scrolling("");

    // Entering the library again with a recording near the top selected, then with one halfway
    // down (neither has a transcript): the first frame, the detail's analysis committed and painted,
    // the longest busy stretch until then, and the rows in place at the first frame.
    await host.eval(`
      const B = window.__bench;
      B.reenter = (id) => {
        B.reentered = null;
        (async () => {
          const until = async (done) => { while (!done()) await new Promise((r) => setTimeout(r, 5)); };
          const rows = () => document.querySelectorAll(".library-row").length;
          await until(() => rows() >= ${RECORDINGS});
          document.querySelector('.library-row[data-id="' + id + '"]').click();
          await until(() => document.querySelector(".library-row.is-selected")?.dataset.id === String(id));
          await B.afterPaint();
          document.querySelector('.rail-button[aria-label="Запись"]').click();
          await until(() => !document.querySelector(".library-rows"));
          await B.afterPaint();
          await new Promise((r) => setTimeout(r, 500));
          performance.clearMarks();
          const t0 = performance.now();
          const busy = B.busyGauge();
          document.querySelector('.rail-button[aria-label="Библиотека"]').click();
          const firstFrame = (await B.afterPaint()) - t0;
          const mounted = rows();
          await until(() => B.markAfter("library-analysis-committed", t0) !== null);
          const settled = (await B.afterPaint()) - t0;
          const longest = busy.stop();
          await until(() => rows() >= ${RECORDINGS});
          const marked = document.querySelector(".library-row.is-selected")?.dataset.id === String(id);
          B.reentered = { firstFrame, settled, busy: longest, mounted, marked };
        })().catch((e) => (B.reentered = { error: String(e) }));
        return true;
      };
      return true;`);
    for (let round = 1; round <= 2; round++)
      for (const [label, id] of [["near the top", RECORDINGS - 2], ["halfway down", RECORDINGS / 2]] as const) {
        await host.eval(`return window.__bench.reenter(${id});`);
        const r = await waitInPage<{ firstFrame: number; settled: number; busy: number; mounted: number; marked: boolean; error?: string }>(
          host, `window.__bench.reentered`, 5 * 60_000, "the library entered again");
        if (r.error) throw new Error(`entering the library again: ${r.error}`);
        console.log(`library entered again with the recording ${label} selected (${RECORDINGS - id} rows above it), round ${round}: ` +
          `first frame ${ms(r.firstFrame)} ms with ${r.mounted} rows, its analysis in and painted ${ms(r.settled)} ms, ` +
          `longest busy stretch ${ms(r.busy)} ms${r.marked ? "" : " (its row not marked!)"}`);
      }

    const marked =
      (await host.eval<number>(`await window.__bench.select(${LONG[1]}); await window.__bench.select(${LONG[0]}); return performance.getEntriesByType("mark").length;`)) > 0;
    if (!marked) console.log("a page without timing marks: no search figures");
    // Search keystrokes, typed for real into the focused field, each to its filtered list committed.
    if (marked) {
      // Each key's time in the page is its keydown; the list's commit is the page's mark, then the frame
      // that shows it painted.
      const typeInto = async (field: string, mark: string, keys: string[]) => {
        await host.eval(`document.querySelector(${JSON.stringify(field)}).focus(); return true;`);
        const out: Typed[] = [];
        for (const key of keys) {
          await host.eval(`
            const B = window.__bench;
            await B.afterPaint();
            performance.clearMarks();
            B.keyAt = null;
            B.typed = null;
            const field = document.querySelector(${JSON.stringify(field)});
            field.addEventListener("keydown", () => (B.keyAt = performance.now()), { once: true });
            // The typed character is in the page from the input event on: the frame after it shows it.
            B.echoed = new Promise((r) => field.addEventListener("input", () => B.afterPaint().then(r), { once: true }));
            const observer = new PerformanceObserver(async () => {
              if (B.keyAt === null) return;
              const t = B.markAfter(${JSON.stringify(mark)}, B.keyAt);
              if (t === null) return;
              observer.disconnect();
              const painted = await B.afterPaint();
              const echo = await B.echoed;
              B.typed = { committed: Math.max(t - B.keyAt, 0.001), painted: painted - B.keyAt, echo: echo - B.keyAt };
            });
            observer.observe({ entryTypes: ["mark"] });
            return true;`);
          win!.x.key(key);
          out.push(await waitInPage<Typed>(host, `window.__bench.typed`, 60_000, `${mark} after ${key}`));
        }
        return out;
      };
      const keyFigures = (r: Typed[]) =>
        `${list(r.map((x) => x.committed))} ms (painted ${list(r.map((x) => x.painted))} ms); ` +
        `median ${ms(stats(r.map((x) => x.committed)).median)}, worst ${ms(stats(r.map((x) => x.committed)).max)} ms; ` +
        `the typed character painted ${list(r.map((x) => x.echo))} ms, median ${ms(stats(r.map((x) => x.echo)).median)}, ` +
        `worst ${ms(stats(r.map((x) => x.echo)).max)} ms`;
      const typed = ["d", "e", "m", "o", "space", "1", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"];
      // The window's floor for the same keys, before the search and after it (once the rows it
      // brings back are in place).
      await host.eval(`window.__bench.floorField(); return true;`);
      // Past the later work of the selections just made.
      await new Promise((r) => setTimeout(r, 1000));
      const floorBefore = await typeInto("#bench-floor-field", "bench-floor-task", typed);
      const librarySearch = await typeInto(".library-search-input", "library-list-committed", typed);
      const counts = await host.eval<string>(`return document.querySelector(".library-count").textContent;`);
      console.log(`library search "demo 1" typed and erased, keystroke to the list committed: ${keyFigures(librarySearch)} ` +
        `(count back at ${counts}; target under 50 ms)`);
      await new Promise((r) => setTimeout(r, 2000));
      const floorAfter = await typeInto("#bench-floor-field", "bench-floor-task", typed);
      console.log(`  the window's floor for the same keys, no page work (a bare field of the bench's, its input event to the next task): ` +
        `before the search ${keyFigures(floorBefore)}; after it ${keyFigures(floorAfter)}`);
      if (libraryOnly) {
        console.log(`machine load average at the end ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} processors`);
        return;
      }
      const transcriptKeys = ["t", "o", "k", "e", "n", "1", "2", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"];
      const transcriptSearch = await typeInto(".detail-search", "transcript-lines-committed", transcriptKeys);
      console.log(`transcript search "token12" typed and erased, keystroke to the lines committed: ${keyFigures(transcriptSearch)} (target under 50 ms)`);

    }

    // 100 drawings of the detail's waveform, on its own canvas at its size, timed together.
    const wave = await host.eval<{ width: number; each: number }>(`
      const canvas = document.querySelector(".library-detail canvas");
      const ctx = canvas.getContext("2d");
      const box = canvas.getBoundingClientRect();
      const lp = window.__TEST__.libraryParts;
      const peaks = Array.from({ length: 160 }, (_, i) => ((i * 37) % 17) / 17);
      const D = 7200000;
      const style = getComputedStyle(canvas.parentElement);
      const drawing = { width: box.width, height: box.height, ratio: devicePixelRatio || 1, peaks, durationMs: D, speakerBands: [],
        primary: style.getPropertyValue("--primary").trim() || "#e64919", muted: style.getPropertyValue("--muted-foreground").trim() || "#a3a3a3",
        foreground: style.getPropertyValue("--foreground").trim() || "#f2f2f2" };
      for (let i = 0; i < 10; i++) lp.waveform.drawWaveform(ctx, { ...drawing, currentMs: i * 1000 });
      ctx.getImageData(0, 0, 1, 1);
      const t0 = performance.now();
      for (let i = 0; i < 100; i++) lp.waveform.drawWaveform(ctx, { ...drawing, currentMs: i * 72000 });
      ctx.getImageData(0, 0, 1, 1);
      return { width: box.width, each: (performance.now() - t0) / 100 };`);
    console.log(`waveform drawing, 160 bars in ${ms(wave.width)} px, 100 timed together: ${wave.each.toFixed(3)} ms each (target under 2 ms)`);

    // For reference, not the look: the same with every backdrop blur off, which software
    // composition computes again for every frame the detail changes in.
    await host.eval(`const s = document.createElement("style"); s.textContent = "* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }";
      document.head.appendChild(s); return true;`);
    await selections(", every backdrop blur off");
    await scrolling(", every backdrop blur off");
    console.log(`machine load average at the end ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} processors`);
  } finally {
    await win?.close();
    await services.close();
    rmSync(work, { recursive: true, force: true });
  }
});
