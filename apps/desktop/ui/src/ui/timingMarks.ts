// Performance marks for the page's benchmark build, which defines the switch below as true; the
// shipped page is built without it, so the calls do nothing there.
declare const __BRINDLE_TIMING_MARKS__: boolean | undefined;
const MARKS = typeof __BRINDLE_TIMING_MARKS__ !== "undefined" && __BRINDLE_TIMING_MARKS__;

export function timingMark(name: string): void {
  if (MARKS) performance.mark(name);
}
