// The profile photo in the real window: a real click on "Сменить фото" opens the file dialog, the
// test executable answers it with a 1000 × 500 picture, and "Сохранить профиль" sends a 256 × 128
// JPEG.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { deflateSync } from "node:zlib";
import { after, before, describe, test } from "node:test";
import { harnessFile } from "./support/chromium";
import { loadScript, makeHome, startTesthost, testhostPath, type Testhost } from "./support/webkit";

// A plain RGB picture of one colour as PNG.
function png(width: number, height: number, [r, g, b]: [number, number, number]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A JPEG's size from its frame header.
function jpegSize(jpeg: Buffer): { width: number; height: number } | null {
  if (jpeg[0] !== 0xff || jpeg[1] !== 0xd8) return null;
  for (let at = 2; at + 9 < jpeg.length; ) {
    if (jpeg[at] !== 0xff) return null;
    const marker = jpeg[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return { height: jpeg.readUInt16BE(at + 5), width: jpeg.readUInt16BE(at + 7) };
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  return null;
}

// The test executable started with this run's folders, found by its environment.
function hostPid(home: string): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      const exe = readFileSync(`/proc/${entry}/cmdline`, "latin1");
      if (env.includes(`XDG_DATA_HOME=${path.join(home, "data")}`) && exe.includes("brindle-desktop-testhost")) return Number(entry);
    } catch {
      // A process that ended or is not ours to read.
    }
  }
  throw new Error("the test executable's process was not found");
}

describe("the profile photo in the real window", { skip: !testhostPath && "the shell's test executable was not built" }, () => {
  const home = makeHome();
  const dir = mkdtempSync(path.join(tmpdir(), "brindle-photo-"));
  const photo = path.join(dir, "photo.png");
  let host: Testhost;
  // The account server's profile route, recording what it is sent.
  const received: { method: string; url: string; auth: string; body: Record<string, unknown> }[] = [];
  let server: Server;
  let serverUrl = "";
  before(async () => {
    server = createServer((req, res) => {
      let text = "";
      req.on("data", (d) => (text += d));
      req.on("end", () => {
        let body: Record<string, unknown> = {};
        try {
          body = JSON.parse(text);
        } catch {
          // Not JSON: recorded as empty.
        }
        received.push({ method: req.method ?? "", url: req.url ?? "", auth: req.headers.authorization ?? "", body });
        res.writeHead(500, { "content-type": "text/plain" });
        res.end("профиль не сохранён");
      });
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    serverUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    writeFileSync(photo, png(1000, 500, [61, 143, 209]));
    process.env.BRINDLE_TESTHOST_CHOOSE_FILE = photo;
    host = await startTesthost(home.dir);
    await loadScript(host, harnessFile);
  });
  after(async () => {
    await host?.stop();
    await new Promise((resolve) => server?.close(resolve));
    home.remove();
    rmSync(dir, { recursive: true, force: true });
  });

  test('"Сменить фото" clicked for real: the file dialog\'s picture becomes the edited avatar', async () => {
    // Signed in as far as the view is concerned: a stored token for the test's account server. The
    // page's own frame checks the stored token once after the page loads (its first call came
    // 12 ms before this test's in a run here): only once it shows the gate is the token stored, or
    // a late check would find it and ask the account server for the account too.
    const at = await host.eval<{ x: number; y: number }>(`
      const { ui, bridge } = window.__TEST__;
      for (let i = 0; i < 1000 && !document.querySelector(".login-gate"); i++) await new Promise((r) => setTimeout(r, 20));
      if (!document.querySelector(".login-gate")) throw new Error("the frame's sign-in check did not end at the gate");
      const stored = await bridge.getAiSettings();
      await bridge.setAiSettings({ ...stored, mode: "account", server_url: ${JSON.stringify(serverUrl)}, server_token: "test-token" });
      const still = document.createElement("style");
      still.textContent = "*, ::before, ::after { animation: none !important; transition: none !important; }";
      document.head.append(still);
      const overlay = document.createElement("div");
      overlay.id = "overlay";
      overlay.setAttribute("style", "position: fixed; inset: 0; z-index: 50; background: var(--background)");
      document.body.append(overlay);
      ui.mount("stack", "ToastStack");
      const account = { id: "u1", telegram_username: "anna", telegram_user_id: 42, plan: "free", quota_limit: 600, quota_used: 60,
        period: "2026-12", display_name: "Анна", bio: null, accent: "ember", avatar_b64: null };
      ui.mount("settings", "SettingsHost", { accountHint: account }, "#overlay");
      document.getElementById("settings").style.height = "100%";
      const button = await new Promise((resolve, reject) => {
        const end = Date.now() + 20000;
        const look = () => {
          const b = [...document.querySelectorAll(".settings-profile-names button")].find((e) => e.textContent === "Сменить фото");
          if (b && !b.disabled) resolve(b);
          else if (Date.now() > end) reject(new Error("no enabled photo button"));
          else setTimeout(look, 50);
        };
        look();
      });
      const r = button.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    `);
    const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(hostPid(home.dir))], { encoding: "utf8" })
      .trim()
      .split("\n")[0];
    execFileSync("xdotool", ["windowactivate", "--sync", window]);
    execFileSync("xdotool", ["mousemove", "--window", window, "--sync", String(at.x), String(at.y), "click", "1"]);
    await host.waitForMark("file-chooser", 20_000);
    // The view took it as the new avatar: it can be removed again and the profile saved.
    const taken = await host.eval<boolean>(`
      const end = Date.now() + 20000;
      const remove = () => [...document.querySelectorAll("#settings button")].find((e) => e.textContent === "Убрать");
      while (!remove()) {
        if (Date.now() > end) throw new Error("the photo was not taken");
        await new Promise((r) => setTimeout(r, 50));
      }
      return true;
    `);
    assert.equal(taken, true);
  });

  test('"Сохранить профиль" sends it to the account server as a 256 × 128 JPEG', async () => {
    const toast = await host.eval<string>(`
      const until = async (what, ok) => {
        const end = Date.now() + 20000;
        for (;;) {
          const v = ok();
          if (v) return v;
          if (Date.now() > end) throw new Error("timed out waiting for " + what);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
      const save = () => [...document.querySelectorAll("#settings button")].find((e) => e.textContent === "Сохранить профиль");
      (await until("the profile's save", () => save() && !save().disabled && save())).click();
      return await until("the answer's toast", () => document.querySelector("#stack .toast-text")?.textContent);
    `);
    assert.equal(toast, "профиль не сохранён", "the server's refusal as a toast");
    assert.deepEqual(received.map((r) => [r.method, r.url, r.auth]), [["PATCH", "/v1/me/profile", "Bearer test-token"]]);
    const [call] = received;
    const jpeg = Buffer.from(String(call.body.avatar_b64), "base64");
    assert.deepEqual(jpegSize(jpeg), { width: 256, height: 128 });
  });
});
