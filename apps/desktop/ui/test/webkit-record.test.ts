// The record view in the real window (WebKitGTK under the test X server) against the program's own
// commands: a screen chosen from the opened list with its real thumbnail, its real frames in the
// preview box, the meter rising with a tone fed into the virtual microphone; the window's focus
// taken by another X window stops the three capture switches once each, and giving it back starts
// them again.
import assert from "node:assert/strict";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { screenshotPath } from "./support/chromium";
import { makeHome, pngPixel, startTesthost, testhostPath, type Testhost } from "./support/webkit";
import type {} from "./support/record-mount";
import { recordMountScript } from "./support/record-mount-build";

const HELPERS = `
  const until = async (what, ok, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = ok();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out waiting for " + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const calls = (from = 0) => window.__RECORD__.bridgeCalls.slice(from).map((c) => c.name + " " + JSON.stringify(c.args));
  const switches = (from = 0) => calls(from).filter((c) => /^(startPreview|stopPreview|startMicLevel|stopMicLevel|setRecordingPreviewEnabled) /.test(c));
`;

type Rgb = [number, number, number];
const hex = (h: string): Rgb => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
const near = (got: Rgb, want: Rgb) => got.every((c, i) => Math.abs(c - want[i]) <= 3);
const VIOLET = "#8b6cf0";
// The button's colours as the tokens give them: the accent behind the dot in the text colour on
// primary when idle; the text colour behind the accent's square while recording.
const BUTTON_COLOURS = [
  { theme: "dark", recording: false, fill: VIOLET, mark: "#0d0d0d" },
  { theme: "dark", recording: true, fill: "#f2f2f2", mark: VIOLET },
  { theme: "light", recording: false, fill: VIOLET, mark: "#ffffff" },
  { theme: "light", recording: true, fill: "#1a1a1a", mark: VIOLET },
];

const x = (args: string[]) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 20_000 }).trim();
const ourWindow = () => x(["search", "--sync", "--onlyvisible", "--name", "^Parlevo$"]).split("\n")[0];

describe("the record view in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const home = makeHome();
  let host: Testhost;
  let tone: ChildProcess | undefined;
  let other: ChildProcess | undefined;
  const run = <T>(body: string) => host.eval<T>(HELPERS + body);

  before(async () => {
    host = await startTesthost(home.dir);
    await host.eval(`${await recordMountScript()}\n;return true;`);
    await host.eval(`window.__RECORD__.mount({ captureKind: "screen", captureSourceId: null, captureSources: [] }); return true;`);
    // The view captures only while its window has the focus.
    x(["windowactivate", "--sync", ourWindow()]);
  });
  after(async () => {
    tone?.kill();
    other?.kill();
    await host?.stop();
    home.remove();
  });

  test("a screen from the opened list: its thumbnail, its real frames in the box, the meter hearing the tone", async () => {
    // A steady tone into the sink whose monitor is the virtual microphone.
    const wav = path.join(home.dir, "tone.wav");
    execFileSync("sox", ["-q", "-n", "-r", "48000", "-c", "1", "-b", "16", wav, "synth", "60", "sine", "440", "vol", "0.5"]);
    tone = spawn("paplay", ["-d", "micfeed", wav], { stdio: "ignore" });
    const r = await run<{ label: string; thumb: string; frame: [number, number]; src: string; caption: string; meter: number }>(`
      [...document.querySelectorAll(".picker-kind")].find((b) => b.textContent.includes("Экран")).click();
      const thumb = await until("a loaded thumbnail", () => document.querySelector(".picker-source img.source-thumbnail"));
      await until("the thumbnail decoded", () => thumb.complete && thumb.naturalWidth > 0);
      const item = thumb.closest(".picker-source");
      const label = item.querySelector(".picker-source-label").textContent;
      item.click();
      const img = document.querySelector("img.preview-frame");
      await until("a real frame in the box", () => img.getAttribute("src") && !img.hidden && img.complete && img.naturalWidth > 0);
      const caption = await until("the meter hearing the tone", () => {
        const c = document.querySelector(".mic-meter-caption").textContent;
        return c === "Слышу вас" && c;
      });
      return {
        label,
        thumb: thumb.getAttribute("src").slice(0, 23),
        frame: [img.naturalWidth, img.naturalHeight],
        src: img.getAttribute("src").slice(0, 23),
        caption,
        meter: Number(document.querySelector('[role="meter"]').getAttribute("aria-valuenow")),
      };
    `);
    assert.ok(r.label.length > 0);
    assert.equal(r.thumb, "data:image/jpeg;base64,");
    assert.equal(r.src, "data:image/jpeg;base64,");
    assert.ok(r.frame[0] > 0 && r.frame[1] > 0, `frame ${r.frame}`);
    assert.equal(r.caption, "Слышу вас");
    assert.ok(r.meter > 8, `meter ${r.meter}`);
    await host.snapshot(screenshotPath("webkit-record-preview.png"));
  });

  test("another X window takes the focus: each switch stops once and frames stop; focus back: the three starts", async () => {
    const ours = ourWindow();
    const mark = await run<number>(`
      await until("the window focused", () => document.hasFocus());
      await until("the preview running", () => switches().includes("startPreview " + JSON.stringify([window.__RECORD__.data().captureSourceId])));
      return window.__RECORD__.bridgeCalls.length;
    `);
    other = spawn("xmessage", ["-geometry", "320x120+40+40", "-name", "brindle-other-window", "другое окно"], { stdio: "ignore" });
    const otherId = x(["search", "--sync", "--onlyvisible", "--classname", "brindle-other-window"]).split("\n")[0];
    x(["windowactivate", "--sync", otherId]);
    const away = await run<{ switches: string[]; frames: number; focused: boolean }>(`
      await until("the three stops", () => switches(${mark}).length >= 3);
      // The stops have been answered well before this; no frame may come after them.
      await new Promise((r) => setTimeout(r, 700));
      let frames = 0;
      const unlisten = await window.__BRINDLE__.event.listen("video-preview", () => frames++);
      await new Promise((r) => setTimeout(r, 1500));
      unlisten();
      return { switches: switches(${mark}).sort(), frames, focused: document.hasFocus() };
    `);
    assert.equal(away.focused, false);
    assert.deepEqual(away.switches, ["setRecordingPreviewEnabled [false]", "stopMicLevel []", "stopPreview []"]);
    assert.equal(away.frames, 0, "no preview frames while the window lacks the focus");

    const back = await run<number>(`return window.__RECORD__.bridgeCalls.length;`);
    x(["windowactivate", "--sync", ours]);
    const returned = await run<string[]>(`
      await until("the three starts", () => switches(${back}).length >= 3);
      await new Promise((r) => setTimeout(r, 300));
      return switches(${back}).sort();
    `);
    const source = await run<string>(`return window.__RECORD__.data().captureSourceId;`);
    assert.deepEqual(returned, [`setRecordingPreviewEnabled [true]`, "startMicLevel []", `startPreview ${JSON.stringify([source])}`]);
  });

  test("the record button's colours sampled from the window: the accent when idle, the text colour with the accent's square while recording", async () => {
    const shot = screenshotPath("webkit-record-button.png");
    for (const c of BUTTON_COLOURS) {
      const at = await run<{ fill: [number, number]; mark: [number, number] }>(`
        const root = document.documentElement;
        root.classList.toggle("dark", ${c.theme === "dark"});
        root.style.setProperty("--primary", "${VIOLET}");
        window.__RECORD__.set({ recording: ${c.recording} });
        const button = document.querySelector(".record-button");
        const mark = button.querySelector(${JSON.stringify(c.recording ? ".record-button-square" : ".record-button-dot")});
        // The fill changes over 0.3 s.
        await until("the fill settled", () => button.getAnimations().length === 0);
        const b = button.getBoundingClientRect();
        const m = mark.getBoundingClientRect();
        // Inside the round end, clear of the mark and the label (the halo's ring only grows outwards).
        return { fill: [Math.round(b.left + 12), Math.round(b.top + b.height / 2)], mark: [Math.round(m.left + m.width / 2), Math.round(m.top + m.height / 2)] };
      `);
      // The window may paint a frame late: sample again until the colours arrive, then judge.
      let fill: Rgb = [0, 0, 0];
      let mark: Rgb = [0, 0, 0];
      for (let i = 0; i < 20; i++) {
        await host.snapshot(shot);
        fill = pngPixel(shot, ...at.fill);
        mark = pngPixel(shot, ...at.mark);
        if (near(fill, hex(c.fill)) && near(mark, hex(c.mark))) break;
        await new Promise((r) => setTimeout(r, 250));
      }
      const state = `${c.theme}, ${c.recording ? "recording" : "idle"}`;
      assert.ok(near(fill, hex(c.fill)), `${state}: fill ${fill} against ${c.fill}`);
      assert.ok(near(mark, hex(c.mark)), `${state}: ${c.recording ? "square" : "dot"} ${mark} against ${c.mark}`);
    }
    await run(`window.__RECORD__.set({ recording: false }); return true;`);
  });
});
