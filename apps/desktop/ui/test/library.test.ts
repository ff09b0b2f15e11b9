// The library list in Chromium with the stand-in: empty library, selection on entry, search and
// neighbours, analysis loading under quick selections, reload on "analysis-done", badges, panes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshotPath, sharedChromium } from "./support/chromium";
import { CLICK_HOLD_MS } from "../src/views/library/LibraryView";
import { analysis, openLibrary, recording, segment, selectRow, until } from "./support/library";

const chromium = sharedChromium();
const rows = [recording(3, { window_title: "Планёрка" }), recording(2, { window_title: "Звонок с клиентом" }), recording(1, { window_title: "Собеседование" })];

// 2,500 recordings in six boxes: the first box's rows (the newest 100) are all early mornings, every
// other one below them a morning; opened with every row in place.
async function openMornings() {
  const total = 2500;
  const title = (id: number) => (id > total - 100 ? `Утро рано ${id}` : id % 2 ? `Утро ${id}` : `Запись ${id}`);
  const many = Array.from({ length: total }, (_, i) => recording(total - i, { window_title: title(total - i) }));
  const lib = await openLibrary(chromium, { rows: many });
  try {
    await until(async () => (await lib.run(100), lib.page.locator(".library-row").count()), (n) => n === total, "every row in place");
  } catch (e) {
    await lib.close();
    throw e;
  }
  return { lib, many, total };
}

// `total` recordings titled "Запись N", the newest first, opened as they come (rows still to mount).
async function openNumbered(total: number) {
  const many = Array.from({ length: total }, (_, i) => recording(total - i, { window_title: `Запись ${total - i}` }));
  return { lib: await openLibrary(chromium, { rows: many }), total };
}

describe("library list", () => {
  it("an empty library says so, counts 0, asks to pick, and never loads an analysis", async () => {
    const lib = await openLibrary(chromium, { rows: [] });
    try {
      await lib.run(1000);
      const text = await lib.page.locator(".library-panes").innerText();
      assert.match(text, /Записей пока нет — запиши первый созвон/);
      assert.match(text, /Выбери запись слева/);
      assert.equal(await lib.page.locator(".library-count").innerText(), "0");
      assert.deepEqual(await lib.calls("get_analysis"), []);
      await lib.page.screenshot({ path: screenshotPath("library-empty.png") });
    } finally {
      await lib.close();
    }
  });

  it("selects the newest recording on entry and shows its analysis", async () => {
    const lib = await openLibrary(chromium, { rows, analysis: analysis({ segments: [segment(1, "me", 0, 2000, "Первая реплика", 3)] }) });
    try {
      await until(() => lib.page.locator(".library-row.is-selected").innerText(), (t) => t.includes("Планёрка"), "row 3 selected");
      assert.deepEqual(await lib.calls("get_analysis"), [{ id: 3 }]);
      await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes("Первая реплика"), "transcript");
      assert.equal(await lib.page.locator(".detail-title").innerText(), "Планёрка");
      assert.equal(await lib.page.locator(".library-count").innerText(), "3");
    } finally {
      await lib.close();
    }
  });

  it("a query matching nothing keeps the detail without neighbours; search reads titles only", async () => {
    const lib = await openLibrary(chromium, { rows });
    try {
      await until(() => lib.page.locator(".detail-title").count(), (n) => n === 1, "detail");
      // Row 2 in the middle has both neighbours.
      await selectRow(lib.page, "Звонок с клиентом");
      const prev = lib.page.getByRole("button", { name: "Предыдущая [" });
      const next = lib.page.getByRole("button", { name: "Следующая ]" });
      await until(() => prev.isEnabled(), (v) => v, "prev enabled");
      assert.equal(await next.isEnabled(), true);

      const search = lib.page.getByPlaceholder("Найти запись…");
      await search.fill("  КЛИЕНТ ");
      await until(() => lib.page.locator(".library-row:visible").count(), (n) => n === 1, "one row");
      assert.equal(await prev.isEnabled(), false);
      assert.equal(await next.isEnabled(), false);

      // The uuid and paths are not searched.
      await search.fill("recordings");
      await until(() => lib.page.locator(".library-rows").innerText(), (t) => t.includes("Ничего не нашлось"), "nothing found");
      assert.equal(await lib.page.locator(".library-count").innerText(), "0");
      assert.equal(await lib.page.locator(".detail-title").innerText(), "Звонок с клиентом");
      assert.equal(await prev.isEnabled(), false);
      assert.equal(await next.isEnabled(), false);
    } finally {
      await lib.close();
    }
  });

  it("a long list: the first rows come with the selection, the rest in steps, with the count, neighbours and search on the whole list throughout", async () => {
    const total = 2500;
    const rare = 300; // far beyond the first rows
    const many = Array.from({ length: total }, (_, i) => recording(total - i, { window_title: total - i === rare ? "Редкая встреча" : `Запись ${total - i}` }));
    const lib = await openLibrary(chromium, { rows: many });
    try {
      const page = lib.page;
      const mounted = () => page.locator(".library-row").count();
      const title = () => page.locator(".detail-title").innerText();
      await until(title, (t) => t === `Запись ${total}`, "the newest recording's detail");
      const first = await mounted();
      assert.ok(first > 0 && first < total, `${first} rows at first`);
      assert.equal(await page.locator(".library-row.is-selected .library-row-title").innerText(), `Запись ${total}`);
      assert.equal(await page.locator(".library-count").innerText(), String(total));

      // Searching finds a recording whose row is not in place yet; the selection stays, hidden, without neighbours.
      const search = page.getByPlaceholder("Найти запись…");
      await search.fill("редкая");
      await until(() => page.locator(".library-count").innerText(), (t) => t === "1", "one found");
      assert.equal(await title(), `Запись ${total}`);
      assert.equal(await page.getByRole("button", { name: "Следующая ]" }).isEnabled(), false);
      await until(async () => (await lib.run(100), mounted()), (n) => n === total, "every row in place");
      assert.deepEqual(await page.locator(".library-row:visible .library-row-title").allInnerTexts(), ["Редкая встреча"]);
      // The rows left out take no room, out of view either.
      const rowsBox = page.locator(".library-rows");
      const extent = () => rowsBox.evaluate((e) => [e.scrollHeight, e.clientHeight]);
      const [found, room] = await extent();
      assert.ok(found <= room, `one row: ${found} px of ${room}`);
      // Cleared: the top of the list is back at once, the rest follows.
      await search.fill("");
      await until(() => page.locator(".library-row:visible .library-row-title").first().innerText(), (t) => t === `Запись ${total}`, "the newest row shown again");
      await until(async () => (await lib.run(100), page.locator(".library-row:visible").count()), (n) => n === total, "every row shown again");
      assert.equal(await page.locator(".library-row.is-selected .library-row-title").innerText(), `Запись ${total}`);
      // Out of view, the whole list measures what its rows will: 64 px each and the gaps.
      const [height] = await extent();
      assert.ok(Math.abs(height - total * 68) < total * 7, `the whole list ${height} px`);
      // The rows put in place later look like the first ones.
      const look = (n: number) =>
        page.locator(".library-row").nth(n).evaluate((e) => {
          const s = getComputedStyle(e);
          return [s.display, s.contentVisibility, s.containIntrinsicHeight, s.padding, s.borderRadius, e.getBoundingClientRect().width].join(" ");
        });
      assert.equal(await look(total - 1), await look(1));
      // A box seen in full keeps no stale size when a search changes it far out of view: the end
      // of the list seen, then back at the top, "запись 1" leaves 111 of the last 400 rows.
      await rowsBox.evaluate((e) => (e.scrollTop = e.scrollHeight));
      await lib.run(100);
      await lib.run(100);
      await rowsBox.evaluate((e) => (e.scrollTop = 0));
      await lib.run(100);
      const ones = many.filter((r) => r.window_title!.toLowerCase().includes("запись 1")).length;
      await search.fill("запись 1");
      await until(() => page.locator(".library-count").innerText(), (t) => t === String(ones), "the narrowed count");
      await lib.run(100);
      await lib.run(100);
      const [narrowed] = await extent();
      assert.ok(Math.abs(narrowed - ones * 68) < ones * 7, `${ones} rows: the whole list ${narrowed} px`);
    } finally {
      await lib.close();
    }
  });

  it("a keystroke writes the rows of the boxes out of view in later frames, drawing none it leaves out, and a box brought into view gets its rows at once", async () => {
    const { lib, many } = await openMornings();
    try {
      const page = lib.page;
      // Which boxes the window skips (every box but the first, at the top of the list), told by a row shown.
      const skippedBoxes = () =>
        page.evaluate(() =>
          [...document.querySelectorAll(".library-chunk")].map((b) => ![...b.children].find((r) => !(r as HTMLElement).hidden)?.checkVisibility({ contentVisibilityAuto: true })),
        );
      await until(skippedBoxes, (s) => s.length === 6 && !s[0] && s.slice(1).every(Boolean), "the boxes below the first skipped");
      // Per box: rows left out yet not hidden, rows to show yet hidden, and whether the box is drawn transparent.
      const search = page.getByPlaceholder("Найти запись…");
      let query = "утро";
      const state = () =>
        page.evaluate((q) =>
          [...document.querySelectorAll<HTMLElement>(".library-chunk")].map((box) => {
            const rows = [...box.children] as HTMLElement[];
            const wanted = (r: HTMLElement) => r.querySelector(".library-row-title")!.textContent!.toLowerCase().includes(q);
            return {
              stale: rows.filter((r) => !r.hidden && !wanted(r)).length,
              back: rows.filter((r) => r.hidden && wanted(r)).length,
              veiled: getComputedStyle(box.parentElement!).opacity === "0",
              hidden: box.parentElement!.hidden,
            };
          }),
        query);
      const ones = many.filter((r) => r.window_title!.toLowerCase().includes(query)).length;
      await search.fill(query);
      await until(() => page.locator(".library-count").innerText(), (t) => t === String(ones), "the narrowed count");
      // The box in view at once; those out of view not yet, each drawn transparent while it has rows to hide.
      const at = await state();
      assert.deepEqual(at[0], { stale: 0, back: 0, veiled: false, hidden: false });
      assert.ok(at.slice(1).every((b) => b.stale > 0 && b.veiled), JSON.stringify(at));
      // The last box brought into view: its rows left out go before any step of the page's clock.
      const rowsBox = page.locator(".library-rows");
      await rowsBox.evaluate((e) => (e.scrollTop = e.scrollHeight));
      await until(state, (s) => s[5].stale === 0 && !s[5].veiled, "the last box's rows hidden once in view");
      assert.ok((await state()).slice(1, 5).some((b) => b.stale > 0), "boxes still out of view wait for the steps");
      // The steps write the rest.
      await lib.run(1000);
      await lib.run(1000);
      assert.deepEqual(
        (await state()).filter((b) => b.stale > 0 || b.back > 0 || b.veiled),
        [],
      );
      assert.equal(await page.locator(".library-row:not([hidden])").count(), ones);
      // Rows brought back in a box out of view make it as tall as they will be at once, and the list's
      // far end, past the box's former end, still brings the box into view.
      await rowsBox.evaluate((e) => (e.scrollTop = 0));
      await until(skippedBoxes, (s) => s.slice(1).every(Boolean), "the boxes below the first skipped again");
      await search.fill("");
      await until(() => page.locator(".library-count").innerText(), (t) => t === String(many.length), "all counted again");
      await rowsBox.evaluate((e) => (e.scrollTop = e.scrollHeight));
      await until(skippedBoxes, (s) => !s[5], "the last box in view at the list's end");
      await search.fill("утро");
      await until(() => page.locator(".library-count").innerText(), (t) => t === String(ones), "the narrowed count again");
      await lib.run(1000);
      await lib.run(1000);
      // A search that leaves a box out of view empty takes it out of the list's length at once;
      // the box goes once its rows are hidden.
      await rowsBox.evaluate((e) => (e.scrollTop = 0));
      await until(skippedBoxes, (s) => s.slice(1).every(Boolean), "the boxes below the first skipped again");
      query = "рано";
      await search.fill(query);
      await until(() => page.locator(".library-count").innerText(), (t) => t === "100", "the count for the first box's rows only");
      const [height, first] = await rowsBox.evaluate((e) => [e.scrollHeight, (e.firstElementChild as HTMLElement).offsetHeight]);
      assert.ok(height - first < 20, `the first box ${first} px of the whole list's ${height} px`);
      await lib.run(1000);
      await lib.run(1000);
      const done = await page.evaluate(() => [...document.querySelectorAll<HTMLElement>(".library-chunk")].map((b) => b.parentElement!.hidden));
      assert.deepEqual(done, [false, true, true, true, true, true]);
    } finally {
      await lib.close();
    }
  });

  it("Tab from the last row in view skips rows the search leaves out but has not hidden yet, and keeps the focus", async () => {
    // The first box's rows all match both searches; the next box's first row neither.
    const { lib, total } = await openMornings();
    try {
      const page = lib.page;
      const search = page.getByPlaceholder("Найти запись…");
      const focused = () =>
        page.evaluate(() => {
          const at = document.activeElement as HTMLElement | null;
          if (at?.classList.contains("library-row")) return `row ${at.dataset.id}${at.hidden ? " hidden" : ""}`;
          return at && at !== document.body && !at.closest(".library-rows") ? "past the list" : "lost";
        });
      // Forward into a box out of view: the next row shown; past the last row shown: what follows the
      // list, and back from there: the last row shown.
      for (const [query, count, keys] of [
        ["утро", "1300", [["Tab", `row ${total - 101}`]]],
        ["рано", "100", [["Tab", "past the list"], ["Shift+Tab", `row ${total - 99}`]]],
      ] as const) {
        await page.locator(".library-rows").evaluate((e) => (e.scrollTop = 0));
        await until(
          () => page.evaluate(() => [...document.querySelectorAll(".library-chunk")].slice(1).every((b) => !b.firstElementChild!.checkVisibility({ contentVisibilityAuto: true }))),
          (s) => s,
          "the boxes below the first skipped",
        );
        await search.fill(query);
        await until(() => page.locator(".library-count").innerText(), (t) => t === count, `the count for "${query}"`);
        await page.locator(`.library-row[data-id="${total - 99}"]`).focus();
        for (const [key, expected] of keys) {
          await page.keyboard.press(key);
          assert.equal(await focused(), expected, `${query}: ${key}`);
        }
        // Once every row is written, a row left out that held the focus would have taken it along.
        await lib.run(1000);
        await lib.run(1000);
        assert.equal(await focused(), keys[keys.length - 1][1], `${query}: once every row is written`);
        await search.fill("");
        await until(async () => (await lib.run(1000), page.locator(".library-row:not([hidden])").count()), (n) => n === total, "every row shown again");
      }
    } finally {
      await lib.close();
    }
  });

  it("rows put in place or brought back wait while keys are typed, and all come once the typing stops", async () => {
    const { lib, total } = await openNumbered(1500);
    try {
      const page = lib.page;
      const mounted = () => page.locator(".library-row").count();
      const shown = () => page.locator(".library-row:not([hidden])").count();
      await until(() => page.locator(".detail-title").innerText(), (t) => t === `Запись ${total}`, "the newest recording's detail");
      const field = page.getByPlaceholder("Поиск в тексте…");
      await field.focus();
      // Typing in the transcript's search, a key every 100 ms.
      const typeFor = async (keys: number) => {
        for (let k = 0; k < keys; k++) {
          await page.keyboard.press(k % 2 ? "Backspace" : "a");
          await lib.run(100);
        }
      };
      const first = await mounted();
      assert.ok(first < total, `${first} rows at first`);
      await typeFor(10);
      assert.equal(await mounted(), first);
      await until(async () => (await lib.run(100), mounted()), (n) => n === total, "every row in place once the typing stopped");

      const search = page.getByPlaceholder("Найти запись…");
      await search.fill("запись 1499");
      await until(async () => (await lib.run(100), page.locator(".library-row:not([hidden])").count()), (n) => n === 1, "one row shown");
      await search.fill("");
      await until(() => page.locator(".library-count").innerText(), (t) => t === String(total), "all counted again");
      await field.focus();
      const back = await shown();
      assert.ok(back < total, `${back} rows shown at once`);
      await typeFor(10);
      assert.equal(await shown(), back);
      await until(async () => (await lib.run(100), shown()), (n) => n === total, "every row shown once the typing stopped");
    } finally {
      await lib.close();
    }
  });

  it("a step to a recording whose row is not in place yet selects it, and its row is marked once there", async () => {
    const { lib, total } = await openNumbered(1500);
    try {
      const page = lib.page;
      await until(() => page.locator(".detail-title").innerText(), (t) => t === `Запись ${total}`, "the newest recording's detail");
      const first = await page.locator(".library-row").count();
      assert.ok(first < total, `${first} rows at first`);
      // The last row in place, then the next one, still to come.
      const last = total - first + 1;
      await selectRow(page, `Запись ${last}`);
      await until(() => page.locator(".detail-title").innerText(), (t) => t === `Запись ${last}`, "the last row in place selected");
      await page.getByRole("button", { name: "Следующая ]" }).click();
      await until(() => page.locator(".detail-title").innerText(), (t) => t === `Запись ${last - 1}`, "the next selected");
      await until(async () => (await lib.run(100), page.locator(".library-row.is-selected .library-row-title").allTextContents()), (t) => t.length === 1 && t[0] === `Запись ${last - 1}`, "its row marked");
      assert.equal(await page.locator('.library-row[aria-current="true"]').count(), 1);
      assert.equal(await page.locator(".library-row").count(), total);
    } finally {
      await lib.close();
    }
  });

  it("entered again with a recording far down selected: the first rows only, with its detail, count, neighbours, steps and search from the start", async () => {
    const { lib, total } = await openNumbered(1500);
    const far = 200; // 1,300 rows above it
    try {
      const page = lib.page;
      const rowsNow = () => page.locator(".library-row").count();
      const title = () => page.locator(".detail-title").innerText();
      const marked = () => page.locator('.library-row[aria-current="true"] .library-row-title').allTextContents();
      await until(async () => (await lib.run(100), rowsNow()), (n) => n === total, "every row in place");
      await selectRow(page, `Запись ${far}`);
      await until(title, (t) => t === `Запись ${far}`, "the far recording selected");
      await page.locator('.rail-button[aria-label="Запись"]').click();
      await page.waitForSelector(".library-panes", { state: "detached" });
      await page.locator('.rail-button[aria-label="Библиотека"]').click();
      await until(title, (t) => t === `Запись ${far}`, "its detail on entry");
      const first = await rowsNow();
      assert.ok(first < total - far, `${first} rows at first`);
      assert.equal(await page.locator(".library-count").innerText(), String(total));
      assert.equal(await page.getByRole("button", { name: "Предыдущая [" }).isEnabled(), true);
      assert.equal(await page.getByRole("button", { name: "Следующая ]" }).isEnabled(), true);
      // The hot keys step over rows not in place yet, and the search covers them.
      await page.keyboard.press("]");
      await until(title, (t) => t === `Запись ${far - 1}`, "the next one");
      await page.keyboard.press("[");
      await until(title, (t) => t === `Запись ${far}`, "back again");
      const search = page.getByPlaceholder("Найти запись…");
      await search.fill(`запись ${far}`);
      await until(() => page.locator(".library-count").innerText(), (t) => t === "1", "one found");
      await search.fill("");
      await until(() => page.locator(".library-count").innerText(), (t) => t === String(total), "all again");
      // Once its chunk is there, its row alone is marked.
      await until(async () => (await lib.run(100), rowsNow()), (n) => n === total, "every row in place again");
      await until(marked, (t) => t.length === 1 && t[0] === `Запись ${far}`, "its row marked");
    } finally {
      await lib.close();
    }
  });

  it("quick selections show only the last analysis, and an overtaken failure raises no toast", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      answers: { get_analysis: { error: "поздняя ошибка", delayMs: 800 } },
    });
    try {
      // Entry load of 3 fails late; 2 answers slowly with its text; 1 answers fast.
      await lib.answer("get_analysis", { value: analysis({ segments: [segment(1, "me", 0, 1000, "медленный ответ", 2)] }), delayMs: 600 });
      await selectRow(lib.page, "Звонок с клиентом");
      await lib.answer("get_analysis", { value: analysis({ segments: [segment(1, "me", 0, 1000, "последний выбор", 1)] }), delayMs: 100 });
      await selectRow(lib.page, "Собеседование");
      await lib.run(1000);
      await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes("последний выбор"), "last analysis");
      await lib.run(500);
      assert.doesNotMatch(await lib.page.locator(".detail-content").innerText(), /медленный ответ/);
      assert.deepEqual(await lib.toasts(), []);
      assert.deepEqual(await lib.calls("get_analysis"), [{ id: 3 }, { id: 2 }, { id: 1 }]);

      // The latest failing load does raise its toast and leaves no analysis.
      await lib.answer("get_analysis", { error: "запись 2 не найдена" });
      await selectRow(lib.page, "Звонок с клиентом");
      await until(() => lib.toasts(), (t) => t.includes("запись 2 не найдена"), "toast");
      assert.match(await lib.page.locator(".detail-content").innerText(), /Расшифровка пуста/);
    } finally {
      await lib.close();
    }
  });

  it("a click whose analysis comes in time draws the row, the header and the transcript in one go; a slow one shows the loading state first", async () => {
    const lib = await openLibrary(chromium, { rows });
    const line = (text: string, id: number, delayMs: number) => ({ value: analysis({ segments: [segment(1, "me", 0, 1000, text, id)] }), delayMs });
    try {
      const page = lib.page;
      await until(() => page.locator(".detail-content").innerText(), (t) => t.includes("Привет"), "entry");
      // Every state the page showed: the detail's title, the marked row and the tab's text.
      await page.evaluate(() => {
        const w = window as unknown as { __shown: string[][] };
        w.__shown = [];
        const note = () => {
          const title = document.querySelector(".detail-title")?.textContent ?? "";
          const marked = document.querySelector(".library-row.is-selected .library-row-title")?.textContent ?? "";
          const last = w.__shown[w.__shown.length - 1];
          const now = [title, marked, document.querySelector(".detail-content")?.textContent ?? ""];
          if (!last || now.some((v, i) => v !== last[i])) w.__shown.push(now);
        };
        new MutationObserver(note).observe(document.querySelector(".library-panes")!, { childList: true, subtree: true, characterData: true, attributes: true });
      });
      const shown = async (title: string) =>
        (await page.evaluate(() => (window as unknown as { __shown: string[][] }).__shown.splice(0))).filter(([t]) => t === title);

      // In time: nothing of the new recording is drawn before its transcript, and it is asked for once.
      await lib.answer("get_analysis", line("ответ в срок", 2, 40));
      await selectRow(page, "Звонок с клиентом");
      await lib.run(39);
      assert.equal(await page.locator(".detail-title").innerText(), "Планёрка");
      await lib.run(1);
      await until(() => page.locator(".detail-content").innerText(), (t) => t.includes("ответ в срок"), "in time");
      const inTime = await shown("Звонок с клиентом");
      assert.ok(inTime.length > 0);
      for (const [, marked, text] of inTime) {
        assert.equal(marked, "Звонок с клиентом");
        assert.match(text, /ответ в срок/);
      }

      // Slow: past the wait the row is marked and the detail loads, then the same answer fills it.
      await lib.answer("get_analysis", line("поздний ответ", 1, 300));
      await selectRow(page, "Собеседование");
      await lib.run(CLICK_HOLD_MS - 1);
      assert.equal(await page.locator(".detail-title").innerText(), "Звонок с клиентом");
      await lib.run(1);
      await until(() => page.locator(".detail-content").innerText(), (t) => t === "Загружаю расшифровку…", "loading");
      assert.equal(await page.locator(".library-row.is-selected .library-row-title").innerText(), "Собеседование");
      await lib.run(300);
      await until(() => page.locator(".detail-content").innerText(), (t) => t.includes("поздний ответ"), "late answer");
      assert.deepEqual((await shown("Собеседование")).map(([, marked, text]) => [marked, /поздний ответ/.test(text) ? "analysis" : text]), [
        ["Собеседование", "Загружаю расшифровку…"],
        ["Собеседование", "analysis"],
      ]);
      assert.deepEqual(await lib.calls("get_analysis"), [{ id: 3 }, { id: 2 }, { id: 1 }]);
      assert.deepEqual(await lib.toasts(), []);
    } finally {
      await lib.close();
    }
  });

  it("a later click ends a held one, a recording's analysis finished during the wait is asked again, and a failure selects at once with its toast", async () => {
    const lib = await openLibrary(chromium, { rows });
    const line = (text: string, id: number, delayMs = 0) => ({ value: analysis({ segments: [segment(1, "me", 0, 1000, text, id)] }), delayMs });
    const page = lib.page;
    // As text, which does not depend on the lines having been laid out yet.
    const content = async () => (await page.locator(".detail-content").textContent()) ?? "";
    const titles = () => page.evaluate(() => (window as unknown as { __titles: string[] }).__titles.splice(0));
    try {
      await until(content, (t) => t.includes("Привет"), "entry");
      await page.evaluate(() => {
        const w = window as unknown as { __titles: string[] };
        w.__titles = [];
        new MutationObserver(() => w.__titles.push(document.querySelector(".detail-title")?.textContent ?? "")).observe(
          document.querySelector(".library-panes")!,
          { childList: true, subtree: true, characterData: true },
        );
      });

      // The first click is still waiting when the second comes: it never shows, even once answered.
      await lib.answer("get_analysis", line("первый клик", 2, 50));
      await selectRow(page, "Звонок с клиентом");
      await lib.answer("get_analysis", line("второй клик", 1, 10));
      await lib.run(5);
      await selectRow(page, "Собеседование");
      await lib.run(10);
      await until(content, (t) => t.includes("второй клик"), "the second click's analysis");
      await lib.run(500);
      assert.ok(!(await titles()).includes("Звонок с клиентом"));
      assert.match(await content(), /второй клик/);
      assert.equal(await page.locator(".library-row.is-selected .library-row-title").innerText(), "Собеседование");

      // The recording's analysis finishes while its click waits: that answer may be old, so it is asked again.
      await lib.answer("get_analysis", line("старое", 3, 30));
      await selectRow(page, "Планёрка");
      await lib.answer("get_analysis", line("новое", 3));
      await lib.run(10);
      await lib.emit("analysis-done", { recording_id: 3, ok: true, error: null });
      await lib.run(30);
      await until(content, (t) => t.includes("новое"), "asked again");

      // A failed answer selects at once; the load shows its text.
      await lib.answer("get_analysis", { error: "запись 1 не найдена", delayMs: 5 });
      await selectRow(page, "Собеседование");
      await lib.run(5);
      await until(() => lib.toasts(), (t) => t.includes("запись 1 не найдена"), "toast");
      assert.equal(await page.locator(".detail-title").innerText(), "Собеседование");
      assert.deepEqual(await lib.calls("get_analysis"), [{ id: 3 }, { id: 2 }, { id: 1 }, { id: 3 }, { id: 3 }, { id: 1 }]);
      assert.deepEqual(await lib.toasts(), ["запись 1 не найдена"]);
    } finally {
      await lib.close();
    }
  });

  it("a click from a scrolled transcript shows the next recording's from its top", async () => {
    const long = (id: number) => analysis({ segments: Array.from({ length: 60 }, (_, i) => segment(i + 1, i % 2 ? "them" : "me", i * 5000, i * 5000 + 4000, `запись ${id} реплика ${i}`, id)) });
    const lib = await openLibrary(chromium, { rows, analysis: long(3) });
    const page = lib.page;
    const area = page.locator(".detail-content");
    try {
      await until(async () => (await area.textContent()) ?? "", (t) => t.includes("запись 3 реплика 0"), "entry");
      await area.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await until(async () => (await area.textContent()) ?? "", (t) => t.includes("запись 3 реплика 59"), "scrolled to the end");
      for (const delayMs of [10, CLICK_HOLD_MS + 20]) {
        const id = delayMs < CLICK_HOLD_MS ? 2 : 3;
        await lib.answer("get_analysis", { value: long(id), delayMs });
        await selectRow(page, id === 2 ? "Звонок с клиентом" : "Планёрка");
        await lib.run(delayMs);
        await until(async () => (await area.textContent()) ?? "", (t) => t.includes(`запись ${id} реплика 0`), `recording ${id} from its top`);
        assert.equal(await area.evaluate((el) => el.scrollTop), 0, `recording ${id}`);
        await area.evaluate((el) => (el.scrollTop = el.scrollHeight));
        await until(async () => (await area.textContent()) ?? "", (t) => t.includes(`запись ${id} реплика 59`), `recording ${id} scrolled to the end`);
      }
    } finally {
      await lib.close();
    }
  });

  it('reloads on "analysis-done" only for the selected recording', async () => {
    const lib = await openLibrary(chromium, { rows });
    try {
      await until(() => lib.calls("get_analysis"), (c) => c.length === 1, "entry load");
      await lib.run(100);
      await lib.emit("analysis-done", { recording_id: 2, ok: true, error: null });
      await lib.run(100);
      assert.deepEqual(await lib.calls("get_analysis"), [{ id: 3 }]);

      await lib.answer("get_analysis", { value: analysis({ segments: [segment(1, "me", 0, 1000, "после анализа", 3)] }) });
      await lib.emit("analysis-done", { recording_id: 3, ok: true, error: null });
      await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes("после анализа"), "reloaded");
      assert.deepEqual(await lib.calls("get_analysis"), [{ id: 3 }, { id: 3 }]);
    } finally {
      await lib.close();
    }
  });

  it("shows one badge per row: progress, then ready, then the analysis error, then processing", async () => {
    const table: [string, Partial<Parameters<typeof recording>[1]>, boolean, string | null, string | null][] = [
      // title, row fields, progress, expected badge, expected tooltip
      ["прогресс", { status: "ready", analysis_error: "сбой" }, true, "progress", "Пишу отчёт… 40%"],
      ["готово", { status: "ready", analysis_error: "сбой" }, false, "ready", "Отчёт готов"],
      ["ошибка", { status: "transcribing", analysis_error: "Deepgram: 401" }, false, "error", "Deepgram: 401"],
      ["идёт", { status: "analyzed" }, false, "processing", "Идёт обработка"],
      ["ничего", { status: "finalized" }, false, null, null],
    ];
    const list = table.map(([title, over], i) => recording(10 - i, { window_title: title, ...over }));
    const lib = await openLibrary(chromium, { rows: list });
    try {
      await lib.emit("analysis-progress", { recording_id: 10, stage: "reporting", percent: 40 });
      await until(() => lib.page.locator('[data-badge="progress"]').count(), (n) => n === 1, "progress badge");
      for (const [title, , , badge, tip] of table) {
        const row = lib.page.locator(".library-row", { hasText: title });
        const badges = row.locator("[data-badge]");
        assert.equal(await badges.count(), badge ? 1 : 0, title);
        if (!badge) continue;
        assert.equal(await badges.getAttribute("data-badge"), badge, title);
        assert.equal(await badges.getAttribute("title"), tip, title);
      }
      assert.match(await lib.page.locator('[data-badge="progress"]').innerText(), /^40%$/);

      // "analysis-done" drops the progress; the reloaded list decides the badge.
      await lib.answer("list_recordings", { value: [recording(10, { window_title: "прогресс", status: "error", analysis_error: "сбой" }), ...list.slice(1)] });
      await lib.emit("analysis-done", { recording_id: 10, ok: false, error: "сбой" });
      const first = lib.page.locator(".library-row", { hasText: "прогресс" }).locator("[data-badge]");
      await until(() => first.getAttribute("data-badge"), (b) => b === "error", "error badge after done");
      assert.match(await lib.page.locator(".library-row", { hasText: "прогресс" }).innerText(), /прервана/);
    } finally {
      await lib.close();
    }
  });

  it("shows one pane at 639 px, with the way back to the list, and both at 640 px", async () => {
    for (const width of [639, 640]) {
      const lib = await openLibrary(chromium, { rows, viewport: { width, height: 800 } });
      try {
        await until(() => lib.page.locator(".detail-title").count(), (n) => n === 1, "detail");
        const list = lib.page.locator(".library-list-pane");
        const detail = lib.page.locator(".library-detail-pane");
        const back = lib.page.getByRole("button", { name: "К списку" });
        if (width === 640) {
          assert.equal(await list.isVisible(), true);
          assert.equal(await detail.isVisible(), true);
          assert.equal(await back.isVisible(), false);
          continue;
        }
        assert.equal(await list.isVisible(), false);
        assert.equal(await detail.isVisible(), true);
        await lib.page.screenshot({ path: screenshotPath("detail-639-detail.png") });
        await back.click();
        await until(() => list.isVisible(), (v) => v, "list shown");
        assert.equal(await detail.isVisible(), false);
        await lib.page.screenshot({ path: screenshotPath("detail-639-list.png") });
        await selectRow(lib.page, "Собеседование");
        await until(() => detail.isVisible(), (v) => v, "detail again");
        assert.equal(await list.isVisible(), false);
        assert.equal(await lib.page.locator(".detail-title").innerText(), "Собеседование");
      } finally {
        await lib.close();
      }
    }
  });
});
