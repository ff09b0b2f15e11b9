// Loaded into the served page by the Chromium tests: the page's own bridge and helpers, reachable
// from page.evaluate.
import { bridge, holdSubscription } from "../../src/bridge/bridge";
import * as helpers from "../../src/bridge/helpers";
import * as shell from "../../src/bridge/shell";
import { runContract } from "./contract";
import * as libraryParts from "./library-parts";
import { ui } from "./ui-harness";

const harness = { bridge, holdSubscription, helpers, shell, runContract, ui, libraryParts };
export type Harness = typeof harness;

declare global {
  interface Window {
    __TEST__: Harness;
  }
}

window.__TEST__ = harness;
