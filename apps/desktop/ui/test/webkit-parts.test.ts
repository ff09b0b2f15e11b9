// The detail's parts in the real window (the shell's test executable, WebKitGTK under the test
// services' X server): the waveform read back from WebKit's canvas, the virtualised transcript, and
// "Копировать реплику" clicked for real (xdotool) putting the line on the X clipboard (xclip), with
// the clipboard interface and with the document's copy command alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";
import { suiteTesthost, testhostPath, type Testhost } from "./support/webkit";

const x = (args: string[]) => execFileSync(args[0], args.slice(1), { encoding: "utf8", timeout: 10_000 }).trim();

async function poll<T>(f: () => T | undefined, what: string, ms = 10_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v !== undefined) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("the detail's parts in the real window", { skip: testhostPath ? false : "the shell's test executable was not built" }, () => {
  let host!: Testhost;
  suiteTesthost((h) => (host = h));

  test("the waveform in WebKit's canvas: played and unplayed bars, the band, the right edge", async () => {
    const got = await host.eval<{ size: number[]; played: number[]; unplayed: number[]; band: number[]; edge: number; ratio: number }>(`
      const peaks = Array.from({ length: 160 }, () => 0.5);
      window.__TEST__.libraryParts.mount("WaveformBar",
        { peaks, currentMs: 500, durationMs: 1000, onSeekMs: "spy:seek", speakerBands: [{ startPct: 0, endPct: 0.25, me: true }] },
        { style: "width:640px;height:80px;--primary:#ff0000;--muted-foreground:#0000ff;--foreground:#00ff00" });
      const c = document.querySelector("#test-mount canvas");
      const r = window.devicePixelRatio || 1;
      const px = (x, y) => [...c.getContext("2d").getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data];
      const w = (640 - 159) / 160;
      return { size: [c.width, c.height], played: px(10 * (w + 1) + w / 2, 33), unplayed: px(100 * (w + 1) + w / 2, 33),
               band: px(80, 53), edge: px(639.5, 33)[3], ratio: r };
    `);
    assert.deepEqual(got.size, [640 * got.ratio, 56 * got.ratio]);
    assert.deepEqual(got.played, [255, 0, 0, 255]);
    assert.deepEqual(got.unplayed.slice(0, 3), [0, 0, 255]);
    assert.ok(Math.abs(got.unplayed[3] - 89) <= 2, String(got.unplayed));
    // The colour mix, or its plain equivalent where WebKit's canvas does not read it.
    assert.ok(Math.abs(got.band[0] - 230) <= 3 && Math.abs(got.band[3] - 179) <= 2, String(got.band));
    assert.ok(Math.abs(got.edge - 89) <= 2, "the last bar ends at the right edge");
  });

  test("1,500 lines: only the lines in view and 8 beyond each edge are drawn", async () => {
    const got = await host.eval<{ drawn: number[]; visible: number[] }>(`
      const lines = Array.from({ length: 1500 }, (_, i) => ({ id: i + 1, recording_id: 1, track: "sys", speaker: "them",
        t_start_ms: i * 4000, t_end_ms: i * 4000 + 3000, text: "Реплика " + i + " " + "слово ".repeat(3 + (i % 5) * 10) }));
      window.__TEST__.libraryParts.mount("TranscriptList", { lines, activeIndex: 700, onPlayLine: "spy:play" },
        { scroll: true, style: "width:700px;height:500px" });
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      for (let i = 0; i < 10; i++) await frame();
      const area = document.querySelector("#test-mount .test-scroll");
      const view = area.getBoundingClientRect();
      const items = [...area.querySelectorAll(".transcript-item")];
      return {
        drawn: items.map((el) => Number(el.dataset.index)).sort((a, b) => a - b),
        visible: items.filter((el) => { const r = el.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; })
                      .map((el) => Number(el.dataset.index)),
      };
    `);
    assert.ok(got.visible.includes(700), "the active line was scrolled into view");
    const first = Math.min(...got.visible);
    const last = Math.max(...got.visible);
    assert.deepEqual(got.drawn, Array.from({ length: last - first + 17 }, (_, i) => first - 8 + i));
  });

  test("\"Копировать реплику\" clicked for real puts the line on the X clipboard, also through the fallback", async () => {
    // The program's largest visible window is the page's (GTK may map others for the same process).
    const findWindow = () => {
      try {
        const ids = x(["xdotool", "search", "--onlyvisible", "--pid", String(host.pid)]).split("\n").filter((id) => id);
        let best: { id: string; area: number } | undefined;
        for (const id of ids) {
          try {
            const g = x(["xdotool", "getwindowgeometry", "--shell", id]);
            const area = Number(/WIDTH=(\d+)/.exec(g)?.[1] ?? 0) * Number(/HEIGHT=(\d+)/.exec(g)?.[1] ?? 0);
            if (!best || area > best.area) best = { id, area };
          } catch {
            // Gone meanwhile.
          }
        }
        return best?.id;
      } catch {
        return undefined;
      }
    };
    let win = await poll(findWindow, "the window");
    await host.eval(`
      const lines = [
        { id: 1, recording_id: 1, track: "sys", speaker: "them-1", t_start_ms: 65500, t_end_ms: 66000, text: "Пришлите, пожалуйста, <b>счёт</b>" },
        { id: 2, recording_id: 1, track: "mic", speaker: "me", t_start_ms: 70000, t_end_ms: 71000, text: "Хорошо" },
      ];
      window.__TEST__.libraryParts.mount("TranscriptList", { lines, activeIndex: -1, onPlayLine: "spy:play" },
        { scroll: true, style: "left:100px;top:100px;width:600px;height:300px" });
      // Toasts as they appear (each is gone after 4 s, which a loaded machine can pass between two copies).
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains("toast-item")) window.__toasts.push(n.textContent);
      }).observe(document.body, { childList: true, subtree: true });
      window.__downs = [];
      window.addEventListener("mousedown", (e) => window.__downs.push([e.clientX, e.clientY]), true);
      return true;
    `);
    // Other tests' windows share the X server: ours is raised in the same xdotool run as each click.
    const click = (px: number, py: number, press = true) => {
      for (let attempt = 0; ; attempt += 1) {
        try {
          x(["xdotool", "windowactivate", "--sync", win, "mousemove", "--window", win, String(Math.round(px)), String(Math.round(py)), ...(press ? ["click", "1"] : [])]);
          return;
        } catch (err) {
          if (attempt >= 3) throw err;
          win = findWindow() ?? win;
        }
      }
    };
    // Where the page's origin lies in the window: a click at a known window point.
    let origin: [number, number] | undefined;
    for (let attempt = 0; attempt < 5 && !origin; attempt += 1) {
      click(20, 20);
      for (let i = 0; i < 20 && !origin; i += 1) {
        const d = await host.eval<[number, number][]>("return window.__downs;");
        if (d.length) origin = [20 - d[0][0], 20 - d[0][1]];
        else await new Promise((r) => setTimeout(r, 100));
      }
    }
    assert.ok(origin, "the calibration click reached the page");
    const copyFor = async (index: number) => {
      const line = await host.eval<number[]>(`
        const r = document.querySelector('#test-mount .transcript-item[data-index="${index}"] .transcript-line').getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      `);
      click(line[0] + origin![0], line[1] + origin![1], false);
      const button = await host.eval<number[]>(`
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const b = document.querySelector('#test-mount .transcript-item[data-index="${index}"] [aria-label="Копировать реплику"]');
        const r = b.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2, getComputedStyle(b.parentElement).visibility === "visible" ? 1 : 0];
      `);
      assert.equal(button[2], 1, "the copy buttons show while the pointer is on the line");
      click(button[0] + origin![0], button[1] + origin![1]);
    };
    const clipboard = (want: string) =>
      poll(() => {
        try {
          const text = execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
          return text === want ? text : undefined;
        } catch {
          return undefined;
        }
      }, `"${want}" on the clipboard`);

    await copyFor(0);
    assert.equal(await clipboard("[1:06] Собеседник 2: Пришлите, пожалуйста, <b>счёт</b>"), "[1:06] Собеседник 2: Пришлите, пожалуйста, <b>счёт</b>");
    // Without the clipboard interface the document's copy command does it.
    await host.eval(`Object.defineProperty(Navigator.prototype, "clipboard", { configurable: true, get: () => undefined }); return true;`);
    await copyFor(1);
    assert.equal(await clipboard("[1:10] Я: Хорошо"), "[1:10] Я: Хорошо");
    const toasts = await host.eval<string[]>("return window.__toasts;");
    assert.deepEqual(toasts, ["Скопировано", "Скопировано"]);
    const plays = await host.eval<unknown[]>("return window.__TEST__.libraryParts.calls.splice(0).filter((c) => c.name === 'play');");
    assert.equal(plays.length, 0, "the copy buttons' clicks do not play the line");
  });
});
