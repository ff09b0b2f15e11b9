// The transcript's components in Chromium: the virtualised list over 1,500 lines, the active line
// scrolled into view only when hidden, the line's buttons and the three copy forms with the
// fallback, the downloads byte for byte, the share-of-speech panel, and hostile texts.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import type { Page } from "playwright-core";
import { sharedChromium } from "./support/chromium";
import { suitePage } from "./support/suite-page";

const chromium = sharedChromium();

type Seg = { id: number; recording_id: number; track: string; speaker: string; t_start_ms: number; t_end_ms: number; text: string };
const seg = (id: number, speaker: string, t_start_ms: number, t_end_ms: number, text: string): Seg => ({
  id,
  recording_id: 7,
  track: speaker === "me" ? "mic" : "sys",
  speaker,
  t_start_ms,
  t_end_ms,
  text,
});

// Two hours of talk: 1,500 lines of one to three text lines each.
const long = Array.from({ length: 1500 }, (_, i) =>
  seg(i + 1, i % 3 === 0 ? "me" : `them-${i % 2}`, i * 4800, i * 4800 + 4000, `Реплика ${i}. ` + "слово ".repeat(5 + (i % 7) * 12)),
);

const frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));

async function toasts(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.querySelectorAll(".toast-item")].map((t) => t.textContent ?? ""));
}

async function spyCalls(page: Page) {
  return page.evaluate(() => window.__TEST__.libraryParts.calls.splice(0));
}

// The lines drawn, and the indices of those that lie in the scrolling area's view.
async function drawn(page: Page) {
  return page.evaluate(() => {
    const area = document.querySelector<HTMLElement>("#test-mount .test-scroll")!;
    const view = area.getBoundingClientRect();
    const items = [...area.querySelectorAll<HTMLElement>(".transcript-item")];
    const indices = items.map((el) => Number(el.dataset.index));
    const visible = items
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom;
      })
      .map((el) => Number(el.dataset.index));
    return {
      indices,
      visible,
      scrollTop: area.scrollTop,
      transforms: items.map((el) => el.style.transform),
      listHeight: area.querySelector<HTMLElement>(".transcript-list")!.style.height,
    };
  });
}

describe("transcript list", () => {
  let page!: Page;
  suitePage(chromium, { standIn: false }, (p) => (page = p));

  const mountList = (lines: Seg[], activeIndex: number) =>
    page.evaluate(
      ([l, a]) =>
        void window.__TEST__.libraryParts.mount("TranscriptList", { lines: l, activeIndex: a, onPlayLine: "spy:play" }, { scroll: true, style: "width:640px;height:600px" }),
      [lines, activeIndex] as const,
    );

  test("1,500 lines: only those in view and 8 beyond each edge are drawn, placed by 3D translation", async () => {
    await mountList(long, -1);
    await frames(page);
    const check = async (where: string) => {
      const d = await drawn(page);
      assert.ok(d.visible.length > 0, where);
      const first = Math.min(...d.visible);
      const last = Math.max(...d.visible);
      const want = [];
      for (let i = Math.max(0, first - 8); i <= Math.min(long.length - 1, last + 8); i += 1) want.push(i);
      assert.deepEqual([...d.indices].sort((a, b) => a - b), want, where);
      for (const t of d.transforms) assert.match(t, /^translate3d\(0px, [\d.]+px, 0px\)$/, where);
      return d;
    };
    const top = await check("at the top");
    assert.equal(Math.min(...top.indices), 0);
    // Unmeasured lines count as 78 px: the list's height starts near 1,500 × 78 and follows the measured ones.
    assert.ok(parseFloat(top.listHeight) > 1500 * 60, top.listHeight);
    for (const offset of [40_000, 90_000]) {
      await page.evaluate((y) => (document.querySelector("#test-mount .test-scroll")!.scrollTop = y), offset);
      await frames(page);
      await frames(page);
      const d = await check(`scrolled to ${offset}`);
      assert.ok(Math.min(...d.indices) > 100, "the top lines are gone");
    }
    await page.evaluate(() => {
      const a = document.querySelector("#test-mount .test-scroll")!;
      a.scrollTop = a.scrollHeight;
    });
    await frames(page);
    await frames(page);
    await frames(page);
    const end = await check("at the end");
    assert.equal(Math.max(...end.indices), 1499);
  });

  // The next recording's list in the detail's area: the lines it holds as it is put into the page,
  // and the lines it settles on, also when the area's size changed while no list was there.
  test("a list drawn again in its area holds the lines in view from its first drawing, and follows a new size", async () => {
    const next = long.map((l) => ({ ...l, id: l.id + 10_000, text: `Следующая ${l.text}` }));
    for (const height of [600, 300, 900]) {
      await mountList(long, -1);
      await frames(page);
      const inserted = await page.evaluate(
        ([h, lines]) => {
          const area = document.querySelector<HTMLElement>("#test-mount .test-scroll")!;
          const seen: number[][] = [];
          for (const name of ["insertBefore", "appendChild"] as const) {
            const own = area[name] as (node: Node, ...rest: unknown[]) => Node;
            (area as unknown as Record<string, unknown>)[name] = function (this: HTMLElement, node: Node, ...rest: unknown[]) {
              if (node instanceof HTMLElement && node.classList.contains("transcript-list"))
                seen.push([...node.children].map((c) => Number((c as HTMLElement).dataset.index)));
              return own.call(this, node, ...rest);
            };
          }
          document.getElementById("test-mount")!.style.height = `${h}px`;
          // A new key: the list goes and another is made in the same area, as for a new recording.
          window.__TEST__.libraryParts.update({ key: "next", lines });
          return seen;
        },
        [height, next] as const,
      );
      await frames(page);
      await frames(page);
      const d = await drawn(page);
      const where = `area ${height} px high`;
      assert.equal(inserted.length, 1, where);
      assert.ok(d.visible.length > 0, where);
      const want = [];
      for (let i = 0; i <= Math.max(...d.visible) + 8; i += 1) want.push(i);
      assert.deepEqual([...d.indices].sort((a, b) => a - b), want, where);
      const texts = await page.evaluate(() => [...document.querySelectorAll("#test-mount .transcript-text")].map((t) => t.textContent ?? ""));
      assert.ok(texts.every((t) => t.startsWith("Следующая")), where);
      // At the size it last had, the area's lines in view are there from the first drawing on.
      if (height === 600) for (const i of d.visible) assert.ok(inserted[0].includes(i), `line ${i} in the first drawing ${inserted[0]}`);
    }
  });

  test("a list drawn into an area that does not scroll yet measures its lines with the area scrolling", async () => {
    // In the real window the scroll bar that comes with the list's height narrows the lines: a line
    // measured before it wraps again in the next frame, and every line after it moves.
    await mountList(long, -1);
    await frames(page);
    await page.evaluate(() => window.__TEST__.libraryParts.update({ lines: [] }));
    await frames(page);
    const scrolling = await page.evaluate((lines) => {
      const area = document.querySelector<HTMLElement>("#test-mount .test-scroll")!;
      const before = area.scrollHeight > area.clientHeight;
      const reads: boolean[] = [];
      const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
      const rect = Element.prototype.getBoundingClientRect;
      const note = (el: Element) => {
        if (el.classList.contains("transcript-item")) reads.push(area.scrollHeight > area.clientHeight);
      };
      Object.defineProperty(HTMLElement.prototype, "offsetHeight", { ...height, get() { note(this); return height.get!.call(this); } });
      Element.prototype.getBoundingClientRect = function () { note(this); return rect.call(this); };
      try {
        window.__TEST__.libraryParts.update({ key: "next", lines });
      } finally {
        Object.defineProperty(HTMLElement.prototype, "offsetHeight", height);
        Element.prototype.getBoundingClientRect = rect;
      }
      return { before, reads };
    }, long.map((l) => ({ ...l, id: l.id + 20_000 })));
    assert.equal(scrolling.before, false, "the area without lines does not scroll");
    assert.ok(scrolling.reads.length > 0 && scrolling.reads.every(Boolean), `each line measured while the area scrolls: ${scrolling.reads}`);
  });

  test("the active line scrolls into view only when hidden", async () => {
    await mountList(long, 2);
    await frames(page);
    assert.equal((await drawn(page)).scrollTop, 0, "a visible active line moves nothing");
    await page.evaluate(() => window.__TEST__.libraryParts.update({ activeIndex: 900 }));
    await page.waitForFunction(() => {
      const area = document.querySelector<HTMLElement>("#test-mount .test-scroll")!;
      const item = area.querySelector<HTMLElement>('.transcript-item[data-index="900"]');
      if (!item) return false;
      const v = area.getBoundingClientRect();
      const r = item.getBoundingClientRect();
      return r.top >= v.top - 1 && r.bottom <= v.bottom + 1;
    });
    await frames(page);
    const after = await drawn(page);
    assert.ok(after.visible.includes(900));
    // 899 is in view now: making it active scrolls no more.
    await page.evaluate(() => window.__TEST__.libraryParts.update({ activeIndex: 899 }));
    await frames(page);
    assert.equal((await drawn(page)).scrollTop, after.scrollTop);
    // Outside the list: nothing moves.
    await page.evaluate(() => window.__TEST__.libraryParts.update({ activeIndex: 5000 }));
    await frames(page);
    assert.equal((await drawn(page)).scrollTop, after.scrollTop);
    // The active line is marked, and only it.
    const marked = await page.evaluate(() => [...document.querySelectorAll('#test-mount .transcript-line.is-active')].length);
    assert.equal(marked, 0);
    await page.evaluate(() => window.__TEST__.libraryParts.update({ activeIndex: 899 }));
    const active = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("#test-mount .transcript-line.is-active")].map((l) => (l.parentElement as HTMLElement).dataset.index),
    );
    assert.deepEqual(active, ["899"]);
  });

  test("new lines (a filter or a search) replace the drawn ones, also at the same count", async () => {
    const a = long.slice(0, 10);
    const b = long.slice(100, 110).reverse();
    await mountList(a, -1);
    const texts = () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>("#test-mount .transcript-item")]
          .sort((x, y) => Number(x.dataset.index) - Number(y.dataset.index))
          .map((el) => el.querySelector(".transcript-text")!.textContent),
      );
    assert.deepEqual(await texts(), a.map((l) => l.text));
    await page.evaluate((l) => window.__TEST__.libraryParts.update({ lines: l }), b);
    await frames(page);
    assert.deepEqual(await texts(), b.map((l) => l.text));
    await page.evaluate(() => window.__TEST__.libraryParts.update({ lines: [] }));
    assert.deepEqual(await texts(), []);
  });

  test("a line: its bubble plays from it; the time code and the two icon buttons copy, with toasts", async () => {
    const lines = [seg(11, "them-1", 65_500, 65_600, "Добрый день"), seg(12, "me", 70_000, 71_000, "Здравствуйте")];
    await mountList(lines, 1);
    await page.evaluate(() => {
      const w = window as unknown as { __copied: string[] };
      w.__copied = [];
      Object.defineProperty(Navigator.prototype, "clipboard", {
        configurable: true,
        get: () => ({ writeText: async (t: string) => void w.__copied.push(t) }),
      });
    });
    const line = page.locator('#test-mount .transcript-item[data-index="0"]');
    await line.locator(".transcript-bubble").click();
    const played = await spyCalls(page);
    assert.deepEqual(played.map((c) => (c.args[0] as Seg).id), [11]);
    await line.locator(".transcript-time").click();
    await line.hover();
    assert.equal(await line.locator(".transcript-actions").evaluate((e) => getComputedStyle(e).visibility), "visible");
    await line.getByRole("button", { name: "Копировать реплику" }).click();
    await line.getByRole("button", { name: "Только текст" }).click();
    await frames(page);
    assert.deepEqual(await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied), [
      "1:06",
      "[1:06] Собеседник 2: Добрый день",
      "Добрый день",
    ]);
    assert.deepEqual(await spyCalls(page), [], "copy buttons do not play the line");
    assert.deepEqual(await toasts(page), ["Таймкод скопирован", "Скопировано", "Скопировано"]);
    const look = await page.evaluate(() => {
      const [them, me] = [...document.querySelectorAll<HTMLElement>("#test-mount .transcript-line")];
      return {
        title: them.querySelector(".transcript-time")!.getAttribute("title"),
        labels: [them, me].map((l) => l.querySelector(".transcript-speaker")!.textContent),
        active: [them, me].map((l) => l.classList.contains("is-active")),
        visibility: getComputedStyle(them).contentVisibility,
      };
    });
    assert.deepEqual(look, { title: "Копировать таймкод", labels: ["Собеседник 2", "Я"], active: [false, true], visibility: "auto" });
  });

  test("copying without the clipboard interface, when it refuses, and when the fallback fails", async () => {
    await page.evaluate(() => {
      const w = window as unknown as { __fallback: { text: string; fixed: boolean; left: string }[]; __copyResult: boolean };
      w.__fallback = [];
      w.__copyResult = true;
      document.execCommand = (command: string) => {
        const area = document.activeElement as HTMLTextAreaElement;
        if (command === "copy" && area instanceof HTMLTextAreaElement) {
          w.__fallback.push({ text: area.value.slice(area.selectionStart, area.selectionEnd), fixed: area.style.position === "fixed", left: area.style.left });
        }
        return w.__copyResult;
      };
    });
    const t = (form: string) => page.evaluate((f) => window.__TEST__.libraryParts.transcript.copySegment({ speaker: "me", t_start_ms: 1000, text: "Текст" }, f as "line"), form);
    await page.evaluate(() => Object.defineProperty(Navigator.prototype, "clipboard", { configurable: true, get: () => undefined }));
    assert.equal(await t("line"), true);
    await page.evaluate(() =>
      Object.defineProperty(Navigator.prototype, "clipboard", { configurable: true, get: () => ({ writeText: () => Promise.reject(new Error("denied")) }) }),
    );
    assert.equal(await t("time"), true);
    await page.evaluate(() => ((window as unknown as { __copyResult: boolean }).__copyResult = false));
    assert.equal(await t("text"), false);
    const fallback = await page.evaluate(() => (window as unknown as { __fallback: unknown[] }).__fallback);
    assert.deepEqual(fallback, [
      { text: "[0:01] Я: Текст", fixed: true, left: "-9999px" },
      { text: "0:01", fixed: true, left: "-9999px" },
      { text: "Текст", fixed: true, left: "-9999px" },
    ]);
    assert.equal(await page.evaluate(() => document.querySelectorAll("textarea").length), 0, "the text area is removed");
    const shown = await toasts(page);
    assert.deepEqual(shown.slice(-3), ["Скопировано", "Таймкод скопирован", "Не удалось скопировать"]);
  });
});

describe("downloads and copying the whole transcript", () => {
  let page!: Page;
  suitePage(chromium, { standIn: false, clock: true }, (p) => (page = p));
  before(async () => {
    await page.evaluate(() => {
      const w = window as unknown as { __blobs: { url: string; type: string; size: number }[]; __revoked: string[] };
      w.__blobs = [];
      w.__revoked = [];
      const create = URL.createObjectURL.bind(URL);
      const revoke = URL.revokeObjectURL.bind(URL);
      URL.createObjectURL = (b: Blob | MediaSource) => {
        const url = create(b);
        w.__blobs.push({ url, type: (b as Blob).type, size: (b as Blob).size });
        return url;
      };
      URL.revokeObjectURL = (url: string) => {
        w.__revoked.push(url);
        revoke(url);
      };
      window.__TEST__.libraryParts.mount("TranscriptList", { lines: [], activeIndex: -1, onPlayLine: "spy:play" }, { scroll: true });
    });
  });

  const lines = [seg(1, "me", 65_500, 65_600, "Начнём. ё́ 😀"), seg(2, "them-0", 70_000, 75_000, "<b>ок</b>\tда")];
  const header = { title: "Планёрка: «итоги» / 26.12", when: "Сегодня, 09:05", durationMs: 605_000 };

  async function download(kind: "Txt" | "Srt", h: typeof header, l: Seg[]) {
    const [file] = await Promise.all([
      page.waitForEvent("download"),
      page.evaluate(([k, hh, ll]) => window.__TEST__.libraryParts.transcript[`downloadTranscript${k}` as "downloadTranscriptTxt"](hh, ll), [kind, h, l] as const),
    ]);
    const path = await file.path();
    const { readFileSync } = await import("node:fs");
    return { name: file.suggestedFilename(), bytes: readFileSync(path) };
  }

  test(".txt and .srt: names, bytes without a byte-order mark, blob types, the URL released after 2 s", async () => {
    const txt = await download("Txt", header, lines);
    assert.equal(txt.name, "Планёрка «итоги» 26.12.txt");
    const wantTxt = "Планёрка: «итоги» / 26.12\nСегодня, 09:05 · 10:05\n\n[1:06] Я: Начнём. ё́ 😀\n[1:10] Собеседник: <b>ок</b>\tда\n";
    assert.deepEqual(txt.bytes, Buffer.from(wantTxt, "utf8"));
    const srt = await download("Srt", header, lines);
    assert.equal(srt.name, "Планёрка «итоги» 26.12.srt");
    const wantSrt = "1\n00:01:05,500 --> 00:01:06,300\nЯ: Начнём. ё́ 😀\n\n2\n00:01:10,000 --> 00:01:15,000\nСобеседник: <b>ок</b>\tда\n";
    assert.deepEqual(srt.bytes, Buffer.from(wantSrt, "utf8"));
    assert.notEqual(srt.bytes[0], 0xef);
    const state = () => page.evaluate(() => {
      const w = window as unknown as { __blobs: { url: string; type: string; size: number }[]; __revoked: string[] };
      return { blobs: w.__blobs.map((b) => [b.type, b.size]), revoked: w.__revoked.length, links: document.querySelectorAll("a[download]").length };
    });
    assert.deepEqual(await state(), {
      blobs: [
        ["text/plain;charset=utf-8", Buffer.byteLength(wantTxt)],
        ["application/x-subrip;charset=utf-8", Buffer.byteLength(wantSrt)],
      ],
      revoked: 0,
      links: 0,
    });
    await page.clock.runFor(1999);
    assert.equal((await state()).revoked, 0);
    await page.clock.runFor(1);
    assert.equal((await state()).revoked, 2);
    assert.deepEqual((await toasts(page)).slice(-2), ["Экспорт .txt", "Экспорт .srt"]);
  });

  test("no lines: an empty .srt and the header alone in .txt; names from odd titles", async () => {
    const srt = await download("Srt", header, []);
    assert.equal(srt.bytes.length, 0);
    const txt = await download("Txt", { title: "", when: "Вчера, 23:59", durationMs: null as unknown as number }, []);
    assert.equal(txt.name, "transcript.txt");
    assert.equal(txt.bytes.toString("utf8"), "Вчера, 23:59\n\n");
    const cut = await download("Txt", { ...header, title: "Я".repeat(200) }, []);
    assert.equal(cut.name, "Я".repeat(80) + ".txt");
    const replaced = await download("Srt", { ...header, title: '<>:"/\\|?*' }, lines);
    assert.equal(replaced.name, "transcript.srt");
  });

  test("copying all: the transcript text, and its toasts", async () => {
    await page.evaluate(() => {
      const w = window as unknown as { __copied: string[] };
      w.__copied = [];
      Object.defineProperty(Navigator.prototype, "clipboard", { configurable: true, get: () => ({ writeText: async (t: string) => void w.__copied.push(t) }) });
    });
    assert.equal(await page.evaluate(([h, l]) => window.__TEST__.libraryParts.transcript.copyWholeTranscript(h, l), [header, lines] as const), true);
    assert.deepEqual(await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied), [
      "Планёрка: «итоги» / 26.12\nСегодня, 09:05 · 10:05\n\n[1:06] Я: Начнём. ё́ 😀\n[1:10] Собеседник: <b>ок</b>\tда\n",
    ]);
    await page.evaluate(() => {
      Object.defineProperty(Navigator.prototype, "clipboard", { configurable: true, get: () => undefined });
      document.execCommand = () => false;
    });
    assert.equal(await page.evaluate(([h, l]) => window.__TEST__.libraryParts.transcript.copyWholeTranscript(h, l), [header, lines] as const), false);
    assert.deepEqual((await toasts(page)).slice(-2), ["Транскрипт в буфере", "Не удалось скопировать"]);
  });
});

describe("share of speech panel", () => {
  let page!: Page;
  suitePage(chromium, { standIn: false }, (p) => (page = p));

  async function panel(segs: Seg[], durationMs: number) {
    return page.evaluate(
      ([s, d]) => {
        const t = window.__TEST__.libraryParts.transcript;
        const box = window.__TEST__.libraryParts.mount(
          "SpeakerStatsPanel",
          { stats: t.speakerStats(s), runs: t.buildSpeechRuns(s, 320, d), durationMs: d, onSeekMs: "spy:seek" },
          { style: "width:800px;height:500px" },
        );
        return {
          headings: [...box.querySelectorAll("h3")].map((h) => h.textContent),
          rows: [...box.querySelectorAll(".speaker-stat")].map((r) => [
            r.querySelector(".speaker-stat-label")!.textContent,
            r.querySelector(".speaker-stat-share")!.textContent,
            (r.querySelector(".speaker-stat-fill") as HTMLElement).style.width,
            r.classList.contains("is-me"),
          ]),
          total: box.querySelector(".speaker-stats-total")?.textContent ?? null,
          runs: [...box.querySelectorAll<HTMLElement>(".speech-run")].map((r) => [r.style.left, r.style.width, r.classList.contains("is-me")]),
          map: box.querySelector(".speech-map")?.getAttribute("title") ?? null,
          legend: box.querySelector(".speech-legend")?.textContent ?? null,
        };
      },
      [segs, durationMs] as const,
    );
  }

  test("rows, total, the map with its blocks, legend and seeking", async () => {
    const got = await panel([seg(1, "me", 0, 3000, "a"), seg(2, "them-1", 5000, 7000, "b"), seg(3, "me", 8000, 8000, "c")], 10_000);
    assert.deepEqual(got.headings, ["Кто говорил", "Карта разговора"]);
    assert.deepEqual(got.rows, [
      ["Я", "60% · 0:03", "60%", true],
      ["Собеседник 2", "40% · 0:02", "40%", false],
    ]);
    assert.equal(got.total, "Суммарно речи: 0:05 из 0:10 записи");
    assert.deepEqual(got.runs, [
      ["0%", "30%", true],
      ["50%", "20%", false],
      ["80%", "2.1875%", true],
    ]);
    assert.equal(got.map, "Клик — перемотать");
    assert.equal(got.legend, "ЯОни");
    const box = await page.locator("#test-mount .speech-map").boundingBox();
    await page.mouse.click(box!.x + box!.width * 0.25, box!.y + 20);
    await page.mouse.click(box!.x + 0.2, box!.y + 20);
    const seeks = (await spyCalls(page)).map((c) => c.args[0] as number);
    assert.equal(seeks.length, 2);
    assert.ok(Math.abs(seeks[0] - 2500) <= 13, String(seeks[0]));
    assert.ok(Number.isInteger(seeks[0]) && seeks[1] >= 0 && seeks[1] < 13);
  });

  test("zero-length segments: no rows nor total, the map still shows 200 ms runs; no duration: no map", async () => {
    const zero = await panel([seg(1, "me", 1000, 1000, "a"), seg(2, "them", 6000, 6000, "b")], 64_000);
    assert.deepEqual(zero.rows, []);
    assert.equal(zero.total, null);
    // 200 ms over 64 s is 1 of 320 cells.
    assert.deepEqual(zero.runs, [
      ["1.5625%", "0.3125%", true],
      ["9.375%", "0.3125%", false],
    ]);
    const tiny = await page.evaluate(() => {
      const box = window.__TEST__.libraryParts.mount("SpeakerStatsPanel", {
        stats: [],
        runs: [{ tStart: 5000, tEnd: 5001, me: false, speaker: "them" }],
        durationMs: 10_000,
        onSeekMs: "spy:seek",
      });
      return [...box.querySelectorAll<HTMLElement>(".speech-run")].map((r) => [r.style.left, r.style.width]);
    });
    assert.deepEqual(tiny, [["50%", "0.15%"]], "a block is at least 0.15 % wide");
    const none = await panel([seg(1, "me", 0, 3000, "a")], 0);
    assert.deepEqual(none.headings, ["Кто говорил"]);
    assert.equal(none.total, "Суммарно речи: 0:03");
    assert.equal(none.map, null);
    // A share above 100 cannot overflow its track.
    const over = await page.evaluate(() => {
      const box = window.__TEST__.libraryParts.mount("SpeakerStatsPanel", {
        stats: [{ key: "me", label: "Я", ms: 1, pct: 130, me: true }],
        runs: [],
        durationMs: 0,
        onSeekMs: "spy:seek",
      });
      return (box.querySelector(".speaker-stat-fill") as HTMLElement).style.width;
    });
    assert.equal(over, "100%");
  });
});

describe("hostile texts", () => {
  let page!: Page;
  suitePage(chromium, { standIn: false }, (p) => (page = p));

  const IMG = "<img src=x onerror=window.__pwned=1>";
  const SCRIPT = "</div><script>window.__pwned=2</script>";

  test("markup in lines, labels, report texts and commitments shows literally and runs nothing", async () => {
    const lines = [seg(1, IMG, 0, 1000, IMG), seg(2, "them", 1000, 2000, SCRIPT)];
    const line = await page.evaluate((l) => {
      const box = window.__TEST__.libraryParts.mount("TranscriptList", { lines: l, activeIndex: 0, onPlayLine: "spy:play" }, { scroll: true });
      return [...box.querySelectorAll(".transcript-bubble")].map((b) => [b.querySelector(".transcript-speaker")!.textContent, b.querySelector(".transcript-text")!.textContent]);
    }, lines);
    assert.deepEqual(line, [
      [IMG, IMG],
      ["Собеседник", SCRIPT],
    ]);
    const report = await page.evaluate(
      ([img, script]) => {
        const box = window.__TEST__.libraryParts.mount("ReportCards", {
          report: {
            summary: img,
            tasks: [script],
            mistakes: [{ said: img, correct: script, why: img, severity: script }],
            vocabulary: [{ term: script, translation: img, example: script }],
          },
          templateKey: "english_lesson",
          analysis: { commitments: [{ id: 1, recording_id: 1, kind: "k", direction: "theirs", text: img, assignee: null, due: script, status: "open" }] },
        });
        return box.textContent;
      },
      [IMG, SCRIPT] as const,
    );
    for (const text of [IMG, SCRIPT, `${IMG} · до ${SCRIPT}`]) assert.ok(report!.includes(text), text);
    await frames(page);
    const state = await page.evaluate(() => ({
      pwned: (window as unknown as { __pwned?: number }).__pwned ?? null,
      imgs: document.querySelectorAll("#test-mount img").length,
      scripts: document.querySelectorAll("#test-mount script").length,
    }));
    assert.deepEqual(state, { pwned: null, imgs: 0, scripts: 0 });
  });
});
