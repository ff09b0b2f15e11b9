// The recorder's whole road in the real window: the fakes' fixed answers (speech per track, a
// "standup" classification and report, a tracker with one project), a recording made through the
// record view, and the recording detail read and driven from the page.
import assert from "node:assert/strict";
import type { AnalysisView, Recording } from "../../src/bridge/records";
import type { Chromium } from "./chromium";
import { openLibrary } from "./library";
import { assertSameBoxes, boxesScript, clickInPage, pasteInto, waitInPage, type Boxes, type BoxesRead, type PageServices, type RealWindow } from "./real-window";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// What the fake speech service hears on each track, in the order the transcript shows them.
export const ME_LINES = [
  { speaker: "me", t_start_ms: 300, t_end_ms: 1400, text: "Доброе утро, начинаем планёрку" },
  { speaker: "me", t_start_ms: 2600, t_end_ms: 3600, text: "Тогда сегодня выкатываем сборку" },
];
export const THEM_LINES = [{ speaker: "them-0", t_start_ms: 1500, t_end_ms: 2500, text: "Экспорт в srt готов" }];
export const REPORT = {
  summary: "Сверили статус: экспорт готов, сборка выходит сегодня.",
  decisions: ["Выкатить сборку сегодня"],
  tasks: ["Проверить длинные записи"],
  open_questions: ["Нужен ли экспорт в .vtt?"],
  commitments: [{ direction: "mine", what: "Прислать ссылку на сборку", due: "сегодня", kind: "promise" }],
};
export const PROJECT = { id: "p1", name: "Проект", client: "Клиент", status: "active" };

export async function answerSpeech(services: PageServices, heard: boolean): Promise<void> {
  await services.call("stt", { prefix: "me", segments: heard ? ME_LINES : [] });
  await services.call("stt", { prefix: "them", segments: heard ? THEM_LINES : [] });
}

export async function setUpFakes(services: PageServices): Promise<void> {
  await answerSpeech(services, true);
  await services.call("llm", { schema: "classification", answer: { call_type: "standup", language: "ru", summary: REPORT.summary } });
  await services.call("llm", { schema: "report", answer: REPORT });
  await services.route({ server: "tracker", method: "GET", path: "/api/integrations/parlevo/projects", body: { projects: [PROJECT] } });
  await services.route({
    server: "tracker", method: "POST", path: "/api/integrations/parlevo/push",
    body: { ok: true, projectId: PROJECT.id, projectName: PROJECT.name, tasksCreated: 2, taskIds: ["t1", "t2"] },
  });
}

// The status line's texts as they change, from now on (read with `statusTexts`).
export async function watchStatus(win: RealWindow): Promise<void> {
  await win.host.eval(`
    window.__statusTexts = [];
    const note = () => {
      const t = document.querySelector(".status-line .status-text")?.textContent ?? null;
      if (t !== null && window.__statusTexts.at(-1) !== t) window.__statusTexts.push(t);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    note();
    return true;`);
}
export const statusTexts = (win: RealWindow) => win.host.eval<string[]>(`return window.__statusTexts;`);

// Toasts as they appear (each leaves after a few seconds).
export async function watchToasts(win: RealWindow): Promise<void> {
  await win.host.eval(`
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains("toast-item")) window.__toasts.push(n.textContent);
    }).observe(document.body, { childList: true, subtree: true });
    return true;`);
}
export const toasts = (win: RealWindow) => win.host.eval<string[]>(`return window.__toasts;`);
export async function waitToast(win: RealWindow, text: string, timeoutMs = 30_000): Promise<void> {
  try {
    await waitInPage(win.host, `window.__toasts.includes(${JSON.stringify(text)})`, timeoutMs, `the toast "${text}"`);
  } catch (err) {
    throw new Error(`${String(err)}; toasts: ${JSON.stringify(await toasts(win))}`);
  }
}

// No entrance or other finite animation running (the view's entrance moves and fades it).
export const SETTLED = `document.getAnimations().every((a) => a.playState !== "running" ||
  a.effect?.getTiming().iterations === Infinity || !!a.effect?.target?.closest?.(".toast-stack, .toast-item"))`;
export const settled = (win: RealWindow) => waitInPage(win.host, SETTLED, 20_000, "animations ended");

// A recording through the record view: the title pasted, `seconds` of recording, stopped.
// Gives the new row's id.
export async function recordTitled(win: RealWindow, title: string, seconds: number): Promise<number> {
  await waitInPage(win.host, `document.querySelector(".record-view .call-title-input")`);
  await pasteInto(win, ".call-title-input", title);
  await clickInPage(win, ".record-button");
  await waitInPage(win.host, `document.querySelector(".record-button.is-recording:not(.is-busy)")`, 20_000, "recording");
  const started = Date.now();
  await sleep(seconds * 1000);
  const stopping = Date.now();
  await clickInPage(win, ".record-button");
  await waitInPage(win.host, `!document.querySelector(".record-button.is-recording, .record-button.is-busy")`, 60_000, "stopped");
  // A loaded machine may take long to stop: the recording then runs on (see the row's duration).
  const took = Date.now() - stopping;
  console.log(`recording "${title}": stop clicked ${stopping - started} ms after the start was seen, stopped ${took} ms later`);
  if (took > 5_000) console.log(`the program's log meanwhile:\n${win.host.stderr().split("\n").slice(-30).join("\n")}`);
  const rows = await win.host.eval<{ id: number; window_title: string | null }[]>(`return await window.__TEST__.bridge.listRecordings();`);
  const row = rows.find((r) => r.window_title === title);
  assert.ok(row, `the recording in the list: ${JSON.stringify(rows)}`);
  return row.id;
}

// Page-side helpers of the recording detail, put before a script body.
export const DETAIL = `
  const media = () => document.querySelector(".detail-player video, .detail-player audio");
  const until = async (what, ok, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = ok();
      if (v) return v;
      if (Date.now() > end) {
        const m = media();
        throw new Error("timed out waiting for " + what + ": " + JSON.stringify(m && { tag: m.tagName, src: m.currentSrc, t: m.currentTime,
          d: m.duration, seeking: m.seeking, paused: m.paused, ready: m.readyState, error: m.error && m.error.code }));
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  const seekTo = (ms) => {
    const range = document.querySelector('input[aria-label="Позиция"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(range, String(ms));
    range.dispatchEvent(new Event("input", { bubbles: true }));
  };
`;
export const inDetail = <T>(win: RealWindow, body: string) => win.host.eval<T>(DETAIL + body);

// The detail's boxes in the real window beside Chromium's with the stand-in answering what the
// real program answered (the same rows and analysis), the same tab open, at the same size.
export async function sameBoxesAsChromium(chromium: Chromium, win: RealWindow, tab: string, boxes: Boxes, ready: string): Promise<void> {
  const shown = await win.host.eval<{ rows: Recording[]; analysis: AnalysisView; size: [number, number] }>(`
    const b = window.__TEST__.bridge;
    const rows = await b.listRecordings();
    const id = Number(document.querySelector(".recording-detail").dataset.id);
    return { rows, analysis: await b.getAnalysis(id), size: [innerWidth, innerHeight] };`);
  await waitInPage(win.host, `document.fonts.status === "loaded" && (${ready}) && ${SETTLED}`, 20_000, ready);
  const inWebKit = await win.host.eval<BoxesRead>(boxesScript(boxes));
  const lib = await openLibrary(chromium, {
    rows: shown.rows, analysis: shown.analysis, media: true, viewport: { width: shown.size[0], height: shown.size[1] },
  });
  let inChromium: BoxesRead;
  try {
    await lib.page.locator(".detail-tab", { hasText: tab }).click();
    await lib.run(500);
    await lib.page.waitForFunction(`document.fonts.status === "loaded" && (${ready}) && ${SETTLED}`);
    inChromium = await lib.page.evaluate(`(() => { ${boxesScript(boxes)} })()`);
  } finally {
    await lib.close();
  }
  console.log(`${tab}: boxes WebKit ${JSON.stringify(inWebKit)}; Chromium ${JSON.stringify(inChromium)}`);
  assertSameBoxes(boxes, inWebKit, inChromium);
}
