// The record view's preview path in the real window (the shell's test executable under
// scripts/with-services, WebKitGTK under Xvfb): 30 s of idle preview of the screen, frames shown per
// second and the web process's CPU time per frame shown, beside the same page in the same run with
// only the frame setter swapped for a plain image-source assignment per event (the reference build).
// Prints its figures and the ratio of CPU per frame (ours / reference); asserts nothing about time.
// A frame counts as shown in a display frame that put a newly loaded image on screen (at most one
// per display frame, whichever setter): with the plain setter two images can load between two
// display frames, and the first of them never reaches the screen. The image loads are printed
// beside it. The runs alternate (BRINDLE_BENCH_ROUNDS, default 3) and the web process's CPU is
// split by thread: the main thread, the compositor, and the graphics workers (Skia's GPU workers
// and, under Xvfb, Mesa's software rasteriser).
// Run from apps/desktop/ui, after a release build:
//   ../../../scripts/with-services env BRINDLE_TESTHOST=../../../build/release/apps/desktop/shell/brindle-desktop-testhost \
//     BRINDLE_WEB_DIST=../../../build/release/apps/desktop/ui/dist node scripts/run-test.mjs /tmp/bench ../../../bench/record_preview_bench.ts
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { recordMountScript } from "../apps/desktop/ui/test/support/record-mount-build";
import { makeHome, startTesthost } from "../apps/desktop/ui/test/support/webkit";

const SECONDS = Number(process.env.BRINDLE_BENCH_SECONDS ?? 30);
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// The web process of the test executable started with this data folder (its environment says so).
function webProcess(dataHome: string): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      const env = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) return Number(entry);
    } catch {
      // a process that ended meanwhile
    }
  }
  throw new Error("no web process found for " + dataHome);
}

const ROUNDS = Number(process.env.BRINDLE_BENCH_ROUNDS ?? 3);

// CPU seconds of a process or thread from its stat line: utime + stime.
function statSeconds(file: string): { name: string; seconds: number } {
  const stat = readFileSync(file, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), seconds: (Number(fields[11]) + Number(fields[12])) / TICKS };
}

const GROUPS = ["main thread", "compositor", "graphics workers", "other threads"] as const;
type Group = (typeof GROUPS)[number];
function groupOf(thread: string): Group {
  if (thread.startsWith("WebKitWebProces")) return "main thread";
  if (/Compositor/.test(thread)) return "compositor";
  if (/^(llvmpipe|Skia|gallium|gdrv)/.test(thread)) return "graphics workers";
  return "other threads";
}

// The web process's CPU: in total, and per thread with its name (a thread that ended during the
// run counts in the total only).
function cpuSample(pid: number): { total: number; threads: Map<string, { name: string; seconds: number }> } {
  const threads = new Map<string, { name: string; seconds: number }>();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      threads.set(tid, statSeconds(`/proc/${pid}/task/${tid}/stat`));
    } catch {
      // a thread that ended meanwhile
    }
  }
  return { total: statSeconds(`/proc/${pid}/stat`).seconds, threads };
}

interface Figures {
  events: number;
  loads: number;
  shown: number;
  displayFrames: number;
  cpu: number;
  groups: Record<Group, number>;
}

async function measure(plain: boolean): Promise<Figures> {
  const home = makeHome();
  const host = await startTesthost(home.dir);
  try {
    const define: Record<string, string> = plain ? { __BRINDLE_PLAIN_FRAME_SETTER__: "true" } : {};
    await host.eval(`${await recordMountScript(define)}\n;return true;`);
    execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Parlevo$", "windowactivate", "--sync"], { timeout: 20_000 });
    await host.eval(`
      window.__RECORD__.mount({ captureKind: "screen", captureSourceId: null, captureSources: [] });
      const until = async (ok) => { for (let i = 0; i < 600 && !ok(); i++) await new Promise((r) => setTimeout(r, 50)); };
      [...document.querySelectorAll(".picker-kind")].find((b) => b.textContent.includes("Экран")).click();
      await until(() => document.querySelector(".picker-source"));
      document.querySelector(".picker-source").click();
      const img = document.querySelector("img.preview-frame");
      await until(() => img.getAttribute("src"));
      await new Promise((r) => setTimeout(r, 2000));
      return true;
    `);
    const pid = webProcess(path.join(home.dir, "data"));
    const counting = host.eval<{ events: number; loads: number; shown: number; displayFrames: number }>(`
      const img = document.querySelector("img.preview-frame");
      let loads = 0;
      let loadsSeen = 0;
      let shown = 0;
      let events = 0;
      const onLoad = () => loads++;
      img.addEventListener("load", onLoad);
      const unlisten = await window.__BRINDLE__.event.listen("video-preview", () => events++);
      // The window's own display frames: the most a once-per-display-frame setter can show.
      let displayFrames = 0;
      let counting = true;
      // A display frame shows a new frame when an image loaded since the one before.
      const tick = () => {
        displayFrames++;
        if (loads > loadsSeen) {
          shown++;
          loadsSeen = loads;
        }
        if (counting) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      await new Promise((r) => setTimeout(r, ${SECONDS * 1000}));
      counting = false;
      unlisten();
      img.removeEventListener("load", onLoad);
      return { events, loads, shown, displayFrames };
    `);
    const before = cpuSample(pid);
    const counted = await counting;
    const after = cpuSample(pid);
    const groups = Object.fromEntries(GROUPS.map((g) => [g, 0])) as Record<Group, number>;
    for (const [tid, { name, seconds }] of after.threads) groups[groupOf(name)] += seconds - (before.threads.get(tid)?.seconds ?? 0);
    return { ...counted, cpu: after.total - before.total, groups };
  } finally {
    await host.stop();
    home.remove();
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test(`record preview: ${SECONDS} s of idle preview, ours beside the plain setter, ${ROUNDS} rounds`, { timeout: ROUNDS * (SECONDS * 2 + 120) * 1000 }, async () => {
  const line = (name: string, f: Figures) =>
    `  ${name}: ${(f.events / SECONDS).toFixed(2)} events/s, ${(f.loads / SECONDS).toFixed(2)} images loaded/s, ` +
    `${(f.shown / SECONDS).toFixed(2)} frames shown/s, ${(f.displayFrames / SECONDS).toFixed(2)} display frames/s; ` +
    `web process CPU ${f.cpu.toFixed(2)} s (${GROUPS.map((g) => `${g} ${f.groups[g].toFixed(2)}`).join(", ")}); ` +
    `${((f.cpu * 1000) / Math.max(1, f.shown)).toFixed(1)} ms per frame shown, ${((f.cpu * 1000) / Math.max(1, f.displayFrames)).toFixed(1)} ms per display frame, ` +
    `${((f.cpu * 1000) / Math.max(1, f.loads)).toFixed(1)} ms per image loaded, ` +
    `${((f.cpu * 1000) / Math.max(1, f.events)).toFixed(1)} ms per event`;
  const perShown: number[] = [];
  const perLoad: number[] = [];
  const perEvent: number[] = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const ours = await measure(false);
    const plain = await measure(true);
    console.log(`round ${round}:`);
    console.log(line("ours (newest frame once per display frame)", ours));
    console.log(line("reference (plain image-source assignment per event)", plain));
    const per = (f: Figures, count: number) => f.cpu / Math.max(1, count);
    perShown.push(per(ours, ours.shown) / per(plain, plain.shown));
    perLoad.push(per(ours, ours.loads) / per(plain, plain.loads));
    perEvent.push(per(ours, ours.events) / per(plain, plain.events));
    console.log(`  ratios ours / reference: CPU per frame shown ${perShown.at(-1)!.toFixed(3)}, per image loaded ${perLoad.at(-1)!.toFixed(3)}, per event ${perEvent.at(-1)!.toFixed(3)}`);
  }
  console.log(`median ratio of CPU per frame shown, ours / reference: ${median(perShown).toFixed(3)} (target at most 1.1); ` +
    `per image loaded ${median(perLoad).toFixed(3)}; per event ${median(perEvent).toFixed(3)}`);
});
