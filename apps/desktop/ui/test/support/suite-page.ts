// One page for the tests of a suite: opened before them (handed to `opened`), closed after them.
import { after, before } from "node:test";
import type { Page } from "playwright-core";
import { openPage, type Chromium, type OpenPage, type PageOptions } from "./chromium";

export function suitePage(chromium: Chromium, options: PageOptions, opened: (page: Page) => void): void {
  let open: OpenPage | undefined;
  before(async () => {
    open = await openPage(chromium, options);
    opened(open.page);
  });
  after(() => open?.close());
}
