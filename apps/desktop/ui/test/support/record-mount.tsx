// Mounts the record view alone into the served page with properties the test sets, standing in for
// the application frame: the capture choice and the title are kept as the frame keeps them, the
// sources are listed through the page's bridge, and every action is logged.
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { bridge, type CaptureSource } from "../../src/bridge";
import { RecordView, type RecordViewProps } from "../../src/views/record/RecordView";

type Data = Omit<RecordViewProps, "onToggle" | "onCallTitleChange" | "onSelectCapture" | "onRefreshSources" | "onProcessRecording" | "onOpenReport">;

export interface RecordMount {
  // Every bridge wrapper the view calls, by wrapper name, with its arguments (the real window's
  // global object is frozen, so calls are logged on the page's side of it).
  bridgeCalls: { name: string; args: unknown[] }[];
  mount(data: Partial<Data>): void;
  set(data: Partial<Data>): void;
  unmount(): void;
  actions: { name: string; args: unknown[] }[];
  data(): Data;
}

declare global {
  interface Window {
    __RECORD__: RecordMount;
  }
}

const initial: Data = {
  recording: false,
  recordingTransition: null,
  callTitle: "",
  captureKind: "screen",
  captureSourceId: null,
  captureSources: [],
  capturesAvailable: true,
  latestRecording: null,
  latestProgress: null,
};

const bridgeCalls: RecordMount["bridgeCalls"] = [];
const wrappers = bridge as unknown as Record<string, unknown>;
for (const [name, wrapper] of Object.entries(wrappers)) {
  if (typeof wrapper !== "function" || name === "available" || name === "convertFileSrc") continue;
  wrappers[name] = (...args: unknown[]) => {
    bridgeCalls.push({ name, args });
    return (wrapper as (...a: unknown[]) => unknown)(...args);
  };
}

let root: Root | null = null;
let container: HTMLElement | null = null;
let data: Data = { ...initial };
const actions: RecordMount["actions"] = [];
const log = (name: string, ...args: unknown[]) => actions.push({ name, args });

function render() {
  if (!root) return;
  const props: RecordViewProps = {
    ...data,
    onToggle: () => log("toggle"),
    onCallTitleChange: (title) => {
      log("title", title);
      set({ callTitle: title });
    },
    onSelectCapture: (kind, sourceId) => {
      log("select", kind, sourceId);
      set({ captureKind: kind, captureSourceId: sourceId });
    },
    onRefreshSources: async (): Promise<CaptureSource[]> => {
      log("refresh");
      try {
        const sources = await bridge.listCaptureSources();
        set({ captureSources: sources });
        return sources;
      } catch {
        return [];
      }
    },
    onProcessRecording: (id) => log("process", id),
    onOpenReport: (id) => log("report", id),
  };
  flushSync(() => root!.render(<RecordView {...props} />));
}

function set(next: Partial<Data>) {
  data = { ...data, ...next };
  render();
}

window.__RECORD__ = {
  bridgeCalls,
  mount(next) {
    data = { ...initial, ...next };
    if (!container) {
      container = document.createElement("div");
      container.id = "record-mount";
      container.className = "app-view";
      // Over the whole window, where the frame's main area would be (the page's root fills it).
      container.style.cssText = "position: fixed; inset: 0; z-index: 1; background: var(--background);";
      document.body.appendChild(container);
    }
    root = createRoot(container);
    render();
  },
  set,
  unmount() {
    root?.unmount();
    root = null;
  },
  actions,
  data: () => data,
};
