// React commits the page's state changes on its scheduler's message channel, which page.clock does
// not hold; these helpers wait for that before the test reads the page.
import type { Page } from "playwright-core";

// Lets the page's pending renders (and the microtasks behind them) run: a few message round trips.
export async function settle(page: Page, rounds = 3): Promise<void> {
  await page.evaluate(
    (rounds) =>
      new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        let n = 0;
        channel.port1.onmessage = () => (++n < rounds ? channel.port2.postMessage(0) : resolve());
        channel.port2.postMessage(0);
      }),
    rounds,
  );
}

// The texts of the toasts on screen, oldest first; a closing one is marked with a leading "~".
export async function toastTexts(page: Page): Promise<string[]> {
  await settle(page);
  return page.$$eval(".toast-item", (els) =>
    els.map((e) => (e.classList.contains("is-closing") ? "~" : "") + (e.querySelector(".toast-text")?.textContent ?? "")),
  );
}
