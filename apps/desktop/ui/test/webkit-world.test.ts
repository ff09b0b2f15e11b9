// The real window among the page services: another program's window as a capture source whose real
// frames reach the page, and a microphone playing a tone whose level reaches it, through the page's
// own bridge in the shell's test executable on a display of the test's own.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startPageServices, startRealWindow, type PageServices, type RealWindow, type TestWindowInfo } from "./support/real-window";

describe("capture sources and the microphone in the real window", () => {
  let services: PageServices;
  let win: RealWindow;
  let source: TestWindowInfo;
  let mic: string;
  const folder = mkdtempSync(path.join(tmpdir(), "brindle-world-"));
  before(async () => {
    services = await startPageServices();
    const display = await services.display(1920, 1080);
    // In the corner the program's centred window leaves free.
    source = await services.window({ pattern: "solid:20c060", width: 320, height: 240, x: 1600, y: 840 });
    mic = await services.mic(folder, 440);
    win = await startRealWindow(services, { env: { DISPLAY: display }, mic });
    await win.loadHarness();
  });
  after(async () => {
    await win?.close();
    await services?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("the test window is offered and its preview frames show its colour", async () => {
    const seen = await win.host.eval<{ sources: { id: string; kind: string; label: string }[]; pixel: number[]; frames: number; size: number[] }>(`
      const b = window.__TEST__.bridge;
      const sources = await b.listCaptureSources();
      const mine = sources.find((s) => s.label === ${JSON.stringify(source.title)});
      if (!mine) return { sources, pixel: [], frames: 0, size: [] };
      const frames = [];
      const undo = await b.onVideoPreview((f) => frames.push(f));
      await b.startPreview(mine.id);
      for (let i = 0; i < 400 && frames.length < 3; i++) await new Promise((r) => setTimeout(r, 25));
      await b.stopPreview();
      undo();
      if (!frames.length) return { sources, pixel: [], frames: 0, size: [] };
      const f = frames.at(-1);
      const img = new Image();
      img.src = "data:image/jpeg;base64," + f.jpeg_b64;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const p = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
      return { sources, pixel: [p[0], p[1], p[2]], frames: frames.length, size: [f.width, f.height] };
    `);
    const mine = seen.sources.find((s) => s.label === source.title);
    assert.ok(mine, `not among ${JSON.stringify(seen.sources)}`);
    assert.equal(mine.kind, "window");
    assert.ok(seen.frames >= 3, `${seen.frames} frames`);
    const want = [0x20, 0xc0, 0x60];
    seen.pixel.forEach((v, i) => assert.ok(Math.abs(v - want[i]) <= 24, `pixel ${seen.pixel} against ${want}`));
  });

  test("the tone's microphone is listed and its level reaches the page", async () => {
    const got = await win.host.eval<{ listed: boolean; levels: number[] }>(`
      const b = window.__TEST__.bridge;
      const listed = (await b.listAudioDevices()).some((d) => d.id === ${JSON.stringify(mic)});
      const levels = [];
      const undo = await b.onMicLevel((m) => levels.push(m.level));
      await b.startMicLevel();
      for (let i = 0; i < 400 && !levels.some((l) => l > 0.05); i++) await new Promise((r) => setTimeout(r, 25));
      await b.stopMicLevel();
      undo();
      return { listed, levels };
    `);
    assert.ok(got.listed);
    assert.ok(got.levels.some((l) => l > 0.05), `levels ${got.levels.slice(-10)}`);
  });
});
