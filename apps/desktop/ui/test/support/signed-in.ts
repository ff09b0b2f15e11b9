// The stand-in answers that bring the page straight to the signed-in frame: a stored token, the
// fixture account (refreshed), no recording running. Merge a test's own answers over them:
//
//   const { page, close } = await openSignedIn(chromium, { clock: true, answers: { list_recordings: { value: [] } } });
//   await page.locator('[data-view="record"]').waitFor();   // or switch views with Alt+2 / Alt+3
//
// The frame then shows the record view; the rail buttons "Запись", "Библиотека" and "Настройки"
// (accessible names) or Alt+1..3 switch views, and the view container carries data-view.
import type { Answer } from "./standin";
import { fixtureAnswers, openPage, type Chromium, type OpenPage, type PageOptions } from "./chromium";

export const SIGNED_IN_TOKEN = "test-token";

export function signedInAnswers(): Record<string, Answer> {
  const fixtures = fixtureAnswers();
  const settings = fixtures.get_ai_settings?.value as Record<string, unknown>;
  return {
    get_ai_settings: { value: { ...settings, server_token: SIGNED_IN_TOKEN } },
    recording_state: { value: null },
  };
}

export interface SignedInOptions extends Omit<PageOptions, "standIn"> {
  answers?: Record<string, Answer>;
  listenDelayMs?: number;
  // Wait until the frame is drawn (default true).
  waitForFrame?: boolean;
}

export async function openSignedIn(chromium: Chromium, options: SignedInOptions = {}): Promise<OpenPage> {
  const { answers, listenDelayMs, waitForFrame = true, ...rest } = options;
  const opened = await openPage(chromium, {
    ...rest,
    standIn: { answers: { ...signedInAnswers(), ...(answers ?? {}) }, listenDelayMs },
  });
  if (waitForFrame) await opened.page.locator(".app-frame").waitFor();
  return opened;
}
