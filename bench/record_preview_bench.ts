// The record view's preview path in the real window (the shell's test executable under
// scripts/with-services, WebKitGTK under Xvfb): 30 s of idle preview of the screen, frames shown per
// second and the web process's CPU time per frame shown, beside the same page in the same run with
// only the frame setter swapped for a plain image-source assignment per event (the reference build).
// Prints its figures and the ratio of CPU per frame (ours / reference); asserts nothing about time.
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

function cpuSeconds(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS; // utime, stime
}

interface Figures {
  events: number;
  shown: number;
  displayFrames: number;
  cpu: number;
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
    const counting = host.eval<{ events: number; shown: number; displayFrames: number }>(`
      const img = document.querySelector("img.preview-frame");
      let shown = 0;
      let events = 0;
      const onLoad = () => shown++;
      img.addEventListener("load", onLoad);
      const unlisten = await window.__BRINDLE__.event.listen("video-preview", () => events++);
      // The window's own display frames: the most a once-per-display-frame setter can show.
      let displayFrames = 0;
      let counting = true;
      const tick = () => { displayFrames++; if (counting) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      await new Promise((r) => setTimeout(r, ${SECONDS * 1000}));
      counting = false;
      unlisten();
      img.removeEventListener("load", onLoad);
      return { events, shown, displayFrames };
    `);
    const before = cpuSeconds(pid);
    const counted = await counting;
    const cpu = cpuSeconds(pid) - before;
    return { ...counted, cpu };
  } finally {
    await host.stop();
    home.remove();
  }
}

test(`record preview: ${SECONDS} s of idle preview, ours beside the plain setter`, { timeout: (SECONDS * 2 + 120) * 1000 }, async () => {
  const ours = await measure(false);
  const plain = await measure(true);
  const line = (name: string, f: Figures) =>
    `${name}: ${(f.events / SECONDS).toFixed(2)} events/s, ${(f.shown / SECONDS).toFixed(2)} frames shown/s, ` +
    `${(f.displayFrames / SECONDS).toFixed(2)} display frames/s, web process CPU ${f.cpu.toFixed(2)} s, ` +
    `${((f.cpu * 1000) / Math.max(1, f.shown)).toFixed(2)} ms per frame shown, ${((f.cpu * 1000) / Math.max(1, f.events)).toFixed(2)} ms per event`;
  console.log(line("ours (newest frame once per display frame)", ours));
  console.log(line("reference (plain image-source assignment per event)", plain));
  const perFrame = (f: Figures) => f.cpu / Math.max(1, f.shown);
  const perEvent = (f: Figures) => f.cpu / Math.max(1, f.events);
  console.log(`ratio of CPU per frame shown, ours / reference: ${(perFrame(ours) / perFrame(plain)).toFixed(3)} (target at most 1.1)`);
  console.log(`ratio of CPU per preview event, ours / reference: ${(perEvent(ours) / perEvent(plain)).toFixed(3)}`);
});
