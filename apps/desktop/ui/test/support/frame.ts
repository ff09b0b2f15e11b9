// Small readers of the page for the frame's tests: the stand-in's call log, the toasts on screen,
// answers changed while the page runs.
import type { Page } from "playwright-core";
import type { Answer, CallRecord } from "./standin";

export async function callLog(page: Page): Promise<CallRecord[]> {
  return page.evaluate(() => window.__STANDIN__!.calls.map((c) => ({ ...c })));
}

export async function callNames(page: Page): Promise<string[]> {
  return (await callLog(page)).map((c) => c.name);
}

export async function countCalls(page: Page, name: string): Promise<number> {
  return (await callNames(page)).filter((n) => n === name).length;
}

export async function toastTexts(page: Page): Promise<string[]> {
  return page.locator(".toast-item").allTextContents();
}

export async function setAnswer(page: Page, name: string, answer: Answer): Promise<void> {
  await page.evaluate(([n, a]) => {
    window.__STANDIN__!.answers[n as string] = a as Answer;
  }, [name, answer] as const);
}

// Lets pending promise callbacks and React's rendering run without moving the clock.
export { settle } from "./settle";

// Moves the paused clock in steps, so promise chains between timers keep up with it.
export async function runClock(page: Page, ms: number, step = 500): Promise<void> {
  for (let left = ms; left > 0; left -= step) await page.clock.runFor(Math.min(step, left));
}
