// The library in the real window (WebKitGTK under the test X server) against the program's own
// commands and media server, over a store holding three recordings with real files: a screen file
// without deliverable, one with a deliverable, and one a crash left in fragments. Playback, seeking,
// the switch of source to an Ogg track, the durations the screen file reports before and after
// playing to its end, and a screen file made plain under the element playing it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { renameSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { screenshotPath } from "./support/chromium";
import { libraryHost } from "./support/library";
import { makeHome, startTesthost, testhostPath, type Testhost } from "./support/webkit";

const HELPERS = `
  const until = async (what, ok, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = ok();
      if (v) return v;
      if (Date.now() > end) {
        const m = media();
        const state = m && { tag: m.tagName, t: m.currentTime, d: m.duration, seeking: m.seeking, paused: m.paused, ready: m.readyState, error: m.error && m.error.code };
        throw new Error("timed out waiting for " + what + ": " + JSON.stringify(state) + " " + transport());
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const media = () => document.querySelector(".detail-player video, .detail-player audio");
  const pick = (title) => [...document.querySelectorAll(".library-row")].find((r) => r.querySelector(".library-row-title").textContent === title).click();
  const source = (label) => [...document.querySelectorAll(".detail-source")].find((b) => b.textContent === label).click();
  const transport = () => document.querySelector(".detail-time").textContent;
  const bar = () => document.querySelector('[role="slider"][aria-label="Волна / позиция"]');
`;

const ff = (args: string[]) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);

describe("the library in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const home = makeHome();
  let host: Testhost;
  const run = <T>(body: string) => host.eval<T>(HELPERS + body);
  const file = (name: string) => path.join(home.dir, "media", name);

  before(async () => {
    execFileSync("mkdir", ["-p", path.join(home.dir, "media")]);
    // Ten seconds each; the screen file as the recorder leaves it: written in fragments of a second
    // (moov first and empty), then copied unchanged into a plain file when finished.
    ff(["-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
      "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-min_frag_duration", "1000000", file("fragments.mp4")]);
    ff(["-i", file("fragments.mp4"), "-c", "copy", file("video.mp4")]);
    ff(["-f", "lavfi", "-i", "sine=f=440:d=10", "-c:a", "libopus", "-b:a", "24k", file("mic.ogg")]);
    ff(["-f", "lavfi", "-i", "sine=f=660:d=10", "-c:a", "libopus", "-b:a", "24k", file("sys.ogg")]);
    ff(["-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=10", "-f", "lavfi", "-i", "sine=f=440:d=10",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", file("final.mp4")]);
    // A screen file a crash left in fragments, 20 s at 16 Mbit/s: far more than the element reads
    // ahead at first (about 12 MB), so it asks for the rest while playing. And its plain copy.
    ff(["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", "-t", "20", "-c:v", "libx264", "-preset", "ultrafast",
      "-b:v", "16M", "-minrate", "16M", "-maxrate", "16M", "-bufsize", "4M", "-g", "25", "-pix_fmt", "yuv420p",
      "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-min_frag_duration", "1000000", file("crashed-fragments.mp4")]);
    ff(["-i", file("crashed-fragments.mp4"), "-c", "copy", file("crashed-plain.mp4")]);
    // Plain at start-up, which would otherwise make it plain before the page could play it.
    execFileSync("cp", [file("crashed-plain.mp4"), file("crashed.mp4")]);

    const first = await startTesthost(home.dir);
    assert.equal(await first.stop(), 0);
    const db = path.join(home.dir, "data", "ru.brindle.desktop", "brindle.db");
    const q = (s: string) => `'${s.replace(/'/g, "''")}'`;
    execFileSync("sqlite3", [db,
      "INSERT INTO recordings (id, uuid, started_at_utc, duration_ms, status, window_title, mic_path, sys_path, capture_kind, video_path, deliverable_path) VALUES " +
      `(2, '00000000-0000-4000-8000-000000000002', '2026-12-26T09:00:00Z', 10000, 'finalized', 'Экран без файла', ${q(file("mic.ogg"))}, ${q(file("sys.ogg"))}, 'screen', ${q(file("video.mp4"))}, NULL), ` +
      `(3, '00000000-0000-4000-8000-000000000003', '2026-12-26T10:00:00Z', 10000, 'finalized', 'С файлом', ${q(file("mic.ogg"))}, ${q(file("sys.ogg"))}, 'screen', ${q(file("video.mp4"))}, ${q(file("final.mp4"))}), ` +
      `(1, '00000000-0000-4000-8000-000000000001', '2026-12-26T08:00:00Z', 20000, 'error', 'После сбоя', ${q(file("mic.ogg"))}, ${q(file("sys.ogg"))}, 'screen', ${q(file("crashed.mp4"))}, NULL)`]);
    execFileSync("sqlite3", [db, "UPDATE recordings SET video_error = 'interrupted' WHERE id = 1"]);
    host = await startTesthost(home.dir);
    await host.eval(`${libraryHost()}\n;return true;`);
  });
  after(async () => {
    await host?.stop();
    home.remove();
  });

  test("the deliverable plays through the media server, seeks to 2 s, advances, and stops at its end", async () => {
    const r = await run<{ kind: string; duration: number; seeked: number; advanced: number; end: number; transport: string; switched: { t: number; d: number }; goesOn: number }>(`
      await until("the newest recording shown", () => document.querySelector(".detail-title")?.textContent === "С файлом");
      await until("the deliverable's metadata", () => media()?.readyState >= 1 && media().duration > 0);
      const kind = media().tagName.toLowerCase();
      const duration = media().duration;
      const range = document.querySelector('input[aria-label="Позиция"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const seekTo = (ms) => {
        setter.call(range, String(ms));
        range.dispatchEvent(new Event("input", { bubbles: true }));
      };
      seekTo(2000);
      await until("seeked to 2 s", () => Math.abs(media().currentTime - 2) < 0.05 && !media().seeking);
      const seeked = media().currentTime;
      document.querySelector(".detail-play").click();
      await until("playing", () => !media().paused && media().currentTime > 2.5, 15000);
      const advanced = media().currentTime;
      document.querySelector(".detail-play").click();
      await until("paused", () => media().paused);
      // Past the end: stops at the end.
      const plus = [...document.querySelectorAll(".detail-skip")].find((b) => b.textContent === "+10");
      for (let i = 0; i < 3; i++) plus.click();
      await until("at the end", () => Math.abs(media().currentTime - media().duration) < 0.05 && !media().seeking);
      const end = media().currentTime;
      const shown = transport();
      // Back to 2 s, then the microphone file (an Ogg file).
      seekTo(2000);
      await until("back at 2 s", () => Math.abs(media().currentTime - 2) < 0.05);
      source("Я");
      await until("the microphone file", () => media()?.tagName === "AUDIO" && media().readyState >= 1);
      await until("the microphone file at 2 s", () => Math.abs(media().currentTime - 2) < 0.1 && !media().seeking, 10000);
      const switched = { t: media().currentTime, d: media().duration };
      // And it goes on from there.
      document.querySelector(".detail-play").click();
      await until("the microphone file playing on", () => !media().paused && media().currentTime > 2.3, 15000);
      const goesOn = media().currentTime;
      document.querySelector(".detail-play").click();
      return { kind, duration, seeked, advanced, end, transport: shown, switched, goesOn };
    `);
    assert.equal(r.kind, "video");
    assert.ok(Math.abs(r.duration - 10) < 0.2, `duration ${r.duration}`);
    assert.ok(Math.abs(r.seeked - 2) < 0.05);
    assert.ok(r.advanced > 2.5);
    assert.ok(Math.abs(r.end - r.duration) < 0.05, `end ${r.end}`);
    assert.match(r.transport, /^0:10 \/ 0:10$/);
    console.log(`switched at 2 s to the microphone's Ogg file: it reports ${r.switched.d} s and stands at ${r.switched.t} s, then plays on to ${r.goesOn} s`);
    assert.ok(Math.abs(r.switched.d - 10) < 0.1, `the Ogg file's duration ${r.switched.d}`);
    assert.ok(Math.abs(r.switched.t - 2) < 0.1, `the Ogg file at ${r.switched.t}`);
    assert.ok(r.goesOn > 2.3 && r.goesOn < 5, `played on to ${r.goesOn}`);
    await host.snapshot(screenshotPath("webkit-library-player.png"));
  });

  test("the screen file without deliverable: durations before and after playing to its end, a seek into its last second, drawing against the row's duration", async () => {
    const r = await run<{ before: number; after: number; played: number; max: string[]; transport: string[]; held: number; resumedFrom: number; error: string | null }>(`
      pick("Экран без файла");
      await until("the screen file shown", () => document.querySelector(".detail-title")?.textContent === "Экран без файла");
      await until("its metadata", () => media()?.tagName === "VIDEO" && media().readyState >= 1 && media().duration > 0);
      const max = [bar().getAttribute("aria-valuemax")];
      const transportTexts = [transport()];
      const before = media().duration;
      const range = document.querySelector('input[aria-label="Позиция"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      document.querySelector(".detail-play").click();
      await until("played to its end", () => media().ended || (media().paused && media().currentTime > 9), 30000);
      await new Promise((r) => setTimeout(r, 300));
      const after = media().duration;
      const played = media().currentTime;
      max.push(bar().getAttribute("aria-valuemax"));
      transportTexts.push(transport());
      // A seek into the last second holds, and playing goes on from there. (WebKit leaves a seek
      // made on a video that ended a moment before "seeking", without "seeked", until it plays.)
      setter.call(range, "9500");
      range.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 500));
      const held = media().currentTime;
      let resumedFrom = Infinity;
      const low = () => (resumedFrom = Math.min(resumedFrom, media().currentTime));
      media().addEventListener("timeupdate", low);
      document.querySelector(".detail-play").click();
      await until("played out again", () => media().ended || (media().paused && media().currentTime > 9.9), 15000);
      media().removeEventListener("timeupdate", low);
      const error = document.querySelector(".detail-media-error")?.textContent ?? null;
      return { before, after, played, max, transport: transportTexts, held, resumedFrom, error };
    `);
    console.log(
      `screen file (10 s): duration before playing ${r.before} s, after playing to its end ${r.after} s, ` +
        `played until ${r.played} s; transport ${r.transport.join(" → ")}; a seek to 9.5 s after the end held at ${r.held} s and played on from ${r.resumedFrom} s`,
    );
    // Its whole length is known before playing and stays; it plays to the end; the tail seeks.
    assert.ok(Math.abs(r.before - 10) < 0.1, `duration before playing ${r.before}`);
    assert.ok(Math.abs(r.after - r.before) < 0.05, `duration after playing ${r.after}`);
    assert.ok(r.played > 9.9, `played until ${r.played}`);
    assert.ok(Math.abs(r.held - 9.5) < 0.1, `the seek into the last second held at ${r.held}`);
    assert.ok(r.resumedFrom >= 9.4, `played on from ${r.resumedFrom}`);
    assert.deepEqual(r.transport, ["0:00 / 0:10", "0:10 / 0:10"]);
    // The waveform and bands are drawn against at least the row's 10 s throughout, whatever the
    // element reports, and nothing fails.
    for (const m of r.max) assert.ok(Number(m) >= 10000, `drawn against ${m}`);
    assert.equal(r.error, null);
  });

  test("a screen file made plain while it plays: the element is opened again at its place and plays on, without the open error", async () => {
    // Start-up has passed this file by: it is in fragments while the page plays it.
    renameSync(file("crashed-fragments.mp4"), file("crashed.mp4"));
    const started = await run<{ duration: number; t: number }>(`
      pick("После сбоя");
      await until("the crashed recording shown", () => document.querySelector(".detail-title")?.textContent === "После сбоя");
      await until("its metadata", () => media()?.tagName === "VIDEO" && media().readyState >= 1);
      const old = (window.replacedOld = media());
      window.replacedLast = 0;
      window.replacedFailure = null;
      window.replacedTexts = [];
      old.addEventListener("timeupdate", () => (window.replacedLast = Math.max(window.replacedLast, old.currentTime)));
      old.addEventListener("error", () => (window.replacedFailure = { code: old.error && old.error.code, message: old.error && old.error.message, last: window.replacedLast, at: performance.now() }));
      // Every error text the player shows, however briefly.
      new MutationObserver(() => {
        const text = document.querySelector(".detail-media-error")?.textContent;
        if (text && window.replacedTexts.at(-1) !== text) window.replacedTexts.push(text);
      }).observe(document.querySelector(".detail-player"), { childList: true, subtree: true, characterData: true });
      document.querySelector(".detail-play").click();
      await until("playing", () => !media().paused && media().currentTime > 0.3, 15000);
      return { duration: media().duration, t: media().currentTime };
    `);
    // As start-up's pass does: the plain copy renamed over the fragmented file it was made from.
    renameSync(file("crashed-plain.mp4"), file("crashed.mp4"));
    const r = await run<{ failure: { code: number; message: string; last: number } | null; placedAt: number; placedMs: number; duration: number; t: number; paused: boolean; texts: string[]; transport: string }>(`
      // Placed and set playing by the page's metadata handler: before that event, the new element
      // already reads its metadata, unplaced and paused.
      await until("the element opened again", () => media() && media() !== window.replacedOld && media().readyState >= 1 && !media().paused && !media().seeking, 60000);
      const placedAt = media().currentTime;
      const placedMs = window.replacedFailure && Math.round(performance.now() - window.replacedFailure.at);
      await until("playing on", () => !media().paused && media().currentTime > placedAt + 1, 15000);
      return { failure: window.replacedFailure, placedAt, placedMs, duration: media().duration, t: media().currentTime, paused: media().paused, texts: window.replacedTexts, transport: transport() };
    `);
    console.log(
      `screen file replaced while playing: in fragments it reported ${started.duration} s; the old element failed with ${JSON.stringify(r.failure)}; ` +
        `opened again at ${r.placedAt} s ${r.placedMs} ms later, ${r.duration} s long, played on to ${r.t} s; transport ${r.transport}; error texts ${JSON.stringify(r.texts)}`,
    );
    // The fault was met: the element reading the fragmented file failed once the bytes changed.
    assert.equal(r.failure?.code, 3, "the old element's failure");
    assert.ok(r.failure!.last > 1, `it had played to ${r.failure!.last} s`);
    // Opened again at the place it had reached, whole now, and playing.
    assert.ok(r.placedAt >= r.failure!.last - 0.6 && r.placedAt <= r.failure!.last + 1, `opened again at ${r.placedAt} s after reaching ${r.failure!.last} s`);
    assert.ok(Math.abs(r.duration - 20) < 0.2, `duration ${r.duration}`);
    assert.equal(r.paused, false);
    assert.match(r.transport, / \/ 0:20$/);
    assert.deepEqual(r.texts, []);
  });
});
