// The recording detail's parts, loaded into the served page for the Chromium tests: their pure
// functions, and a mount that renders one component into a fixed box over the page. Callback
// properties given as "spy:NAME" record their calls in `calls`.
import { createElement, useRef, type ComponentType } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import * as report from "../../src/views/library/report";
import * as transcript from "../../src/views/library/transcript";
import * as waveform from "../../src/views/library/WaveformBar";
import { ToastStack } from "../../src/ui/toast";

export const calls: { name: string; args: unknown[] }[] = [];

const components: Record<string, ComponentType<any>> = {
  WaveformBar: waveform.WaveformBar,
  TranscriptList: transcript.TranscriptList,
  TranscriptLine: transcript.TranscriptLine,
  SpeakerStatsPanel: transcript.SpeakerStatsPanel,
  ReportCards: report.ReportCards,
  LessonCards: report.LessonCards,
};

function withSpies(props: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(props)) {
    if (typeof value === "string" && value.startsWith("spy:")) {
      const name = value.slice(4);
      out[key] = (...args: unknown[]) => {
        calls.push({ name, args });
      };
    } else {
      out[key] = value;
    }
  }
  return out;
}

// The scrolling area a transcript list lies in, as the detail's tab content gives it.
function ScrollArea({ component, props }: { component: ComponentType<any>; props: Record<string, unknown> }) {
  const ref = useRef<HTMLDivElement>(null);
  return createElement(
    "div",
    { ref, className: "test-scroll", style: { height: "100%", overflowY: "auto", overflowAnchor: "none" } },
    createElement(component, { ...props, scrollRef: ref }),
  );
}

let root: Root | null = null;
let box: HTMLDivElement | null = null;
let mounted: { name: string; props: Record<string, unknown>; scroll: boolean } | null = null;

export interface MountOptions {
  // CSS text of the fixed box the component is rendered into.
  style?: string;
  // Render inside a scrolling area handed to the component as `scrollRef`.
  scroll?: boolean;
}

function render() {
  if (!root || !mounted) return;
  const component = components[mounted.name];
  const props = withSpies(mounted.props);
  const node = mounted.scroll ? createElement(ScrollArea, { component, props }) : createElement(component, props);
  flushSync(() => root!.render(createElement("div", { style: { height: "100%" } }, node, createElement(ToastStack))));
}

export function mount(name: string, props: Record<string, unknown>, options: MountOptions = {}): HTMLDivElement {
  unmount();
  box = document.createElement("div");
  box.id = "test-mount";
  box.style.cssText =
    "position:fixed;left:0;top:0;z-index:100;box-sizing:border-box;background:var(--background);" + (options.style ?? "width:640px;height:200px;");
  document.body.append(box);
  root = createRoot(box);
  mounted = { name, props, scroll: options.scroll ?? false };
  render();
  return box;
}

// New properties merged over the mounted ones.
export function update(props: Record<string, unknown>): void {
  if (!mounted) return;
  mounted = { ...mounted, props: { ...mounted.props, ...props } };
  render();
}

export function unmount(): void {
  if (root) flushSync(() => root!.unmount());
  root = null;
  box?.remove();
  box = null;
  mounted = null;
}

export { report, transcript, waveform };
