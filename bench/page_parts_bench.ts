// The recording detail's parts in the real window (the shell's test executable under
// scripts/with-services, WebKitGTK composited in software under Xvfb): 100 waveform drawings timed
// together, a 1,500-line transcript drawn, scrolled (animation-frame intervals above 1.5 × their
// median, counted) and filtered by a search. Prints its figures; asserts nothing about time.
// Run from apps/desktop/ui, after a release build:
//   ../../../scripts/with-services env BRINDLE_TESTHOST=../../../build/release/apps/desktop/shell/brindle-desktop-testhost \
//     BRINDLE_WEB_DIST=../../../build/release/apps/desktop/ui/dist node scripts/run-test.mjs /tmp/bench ../../../bench/page_parts_bench.ts
import { test } from "node:test";
import { harnessFile } from "../apps/desktop/ui/test/support/chromium";
import { loadScript, makeHome, startTesthost } from "../apps/desktop/ui/test/support/webkit";

interface Figures {
  waveformComponentMs: number;
  waveformDrawMs: number;
  transcriptDrawnMs: number[];
  frames: number;
  medianFrameMs: number;
  longFrames: number;
  searchCommitMs: number[];
}

const BODY = `
const lp = window.__TEST__.libraryParts;
const t = lp.transcript;
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const peaks = Array.from({ length: 160 }, (_, i) => ((i * 37) % 17) / 17);
const D = 7_200_000;
const segs = Array.from({ length: 1500 }, (_, i) => ({
  id: i + 1, recording_id: 1, track: i % 3 ? "sys" : "mic", speaker: i % 3 ? "them-" + (i % 2) : "me",
  t_start_ms: i * 4800, t_end_ms: i * 4800 + 4000, text: "Реплика " + i + ". " + "слово ".repeat(5 + (i % 7) * 12),
}));
const bands = t.speakerBands(t.buildSpeechRuns(segs, 160, D), D);
const out = {};

lp.mount("WaveformBar", { peaks, currentMs: 0, durationMs: D, onSeekMs: "spy:seek", speakerBands: bands, height: 64 }, { style: "width:1000px;height:80px" });
const canvas = document.querySelector("#test-mount canvas");
const ctx = canvas.getContext("2d");
for (let i = 0; i < 10; i++) lp.update({ currentMs: i * 1000 });
ctx.getImageData(0, 0, 1, 1);
let t0 = performance.now();
for (let i = 0; i < 100; i++) lp.update({ currentMs: i * 72_000 });
ctx.getImageData(0, 0, 1, 1);
out.waveformComponentMs = (performance.now() - t0) / 100;
const style = { width: 1000, height: 64, ratio: window.devicePixelRatio || 1, peaks, durationMs: D, speakerBands: bands,
  primary: "#e64919", muted: "#a3a3a3", foreground: "#f2f2f2" };
t0 = performance.now();
for (let i = 0; i < 100; i++) lp.waveform.drawWaveform(ctx, { ...style, currentMs: i * 72_000 });
ctx.getImageData(0, 0, 1, 1);
out.waveformDrawMs = (performance.now() - t0) / 100;

out.transcriptDrawnMs = [];
for (let run = 0; run < 5; run++) {
  lp.unmount();
  await frame();
  t0 = performance.now();
  lp.mount("TranscriptList", { lines: segs, activeIndex: -1, onPlayLine: "spy:play" }, { scroll: true, style: "width:900px;height:600px" });
  await frame();
  out.transcriptDrawnMs.push(performance.now() - t0);
}
const area = document.querySelector("#test-mount .test-scroll");
const stamps = [];
for (let i = 0; i < 240; i++) {
  area.scrollTop += 45;
  stamps.push(await frame());
}
const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
const sorted = [...gaps].sort((a, b) => a - b);
out.frames = gaps.length;
out.medianFrameMs = sorted[sorted.length >> 1];
out.longFrames = gaps.filter((g) => g > 1.5 * out.medianFrameMs).length;

const searchable = t.searchableLines(segs);
out.searchCommitMs = [];
for (const q of ["с", "сл", "сло", "слово 1", "реплика 14", ""]) {
  t0 = performance.now();
  lp.update({ lines: t.filterTranscript(searchable, "all", q), activeIndex: -1 });
  out.searchCommitMs.push(performance.now() - t0);
}
lp.unmount();
return out;
`;

test("page parts in the real window", async () => {
  const home = makeHome();
  const host = await startTesthost(home.dir);
  try {
    await loadScript(host, harnessFile);
    const f = await host.eval<Figures>(BODY);
    const ms = (v: number) => v.toFixed(3);
    console.log(`waveform drawing, 160 bars in 1000 px, mean of 100: component ${ms(f.waveformComponentMs)} ms, drawing alone ${ms(f.waveformDrawMs)} ms (target under 2 ms)`);
    console.log(`1,500-line transcript mounted to its first frame: ${f.transcriptDrawnMs.map(ms).join(", ")} ms (target under 100 ms)`);
    console.log(`scrolling 45 px a frame: ${f.frames} frame intervals, median ${ms(f.medianFrameMs)} ms, ${f.longFrames} above 1.5 × median`);
    console.log(`search keystroke to the filtered list committed: ${f.searchCommitMs.map(ms).join(", ")} ms (target under 50 ms)`);
  } finally {
    await host.stop();
    home.remove();
  }
});
