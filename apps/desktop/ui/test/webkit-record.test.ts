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
import { makeHome, startTesthost, testhostPath, type Testhost } from "./support/webkit";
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
});
