// A stand-in for the shell's global object, installed into the page before its scripts run. It has
// the shell's shape and answers as the native side would: unknown names and arguments whose keys or
// JSON kinds differ from the native tables are refused with the shell's texts, so a page test fails
// in Chromium exactly where the real window would refuse. Timers use setTimeout, so page.clock
// drives every delay.
//
// This function is serialised into the page: it must not use anything outside its own body.

export type Kind = string | { optional: Kind } | { list: Kind } | { record: string };
export interface ArgSpec {
  key: string;
  kind: Kind;
}
export interface ArgTable {
  commands: { name: string; args: ArgSpec[] | null }[];
  records: Record<string, ArgSpec[]>;
}
export interface Answer {
  value?: unknown;
  error?: string;
  delayMs?: number;
}
export interface StandInConfig {
  table: ArgTable;
  answers: Record<string, Answer>;
  listenDelayMs?: number;
}
export interface CallRecord {
  name: string;
  args: unknown;
  hasArgs: boolean;
}
export interface StandInControl {
  calls: CallRecord[];
  unlistened: string[];
  answers: Record<string, Answer>;
  listenDelayMs: number;
  emit(name: string, payload: unknown): number;
  listenerCount(name: string): number;
  setVisibility(state: "visible" | "hidden"): void;
  setFocus(focused: boolean): void;
}

declare global {
  interface Window {
    __STANDIN__?: StandInControl;
  }
}

export function installStandIn(config: StandInConfig): void {
  const commands = new Map(config.table.commands.map((c) => [c.name, c.args]));
  const records = config.table.records;

  const describe = (v: unknown): string => {
    if (v === null) return "null";
    if (typeof v === "string") return `string ${JSON.stringify(v)}`;
    if (typeof v === "boolean") return `boolean \`${v}\``;
    if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
    if (Array.isArray(v)) return "sequence";
    return "map";
  };
  const expectation = (k: Kind): string => {
    if (typeof k === "string") return k === "string" ? "a string" : k === "bool" ? "a boolean" : k;
    if ("optional" in k) return expectation(k.optional);
    if ("list" in k) return "a sequence";
    return `struct ${k.record}`;
  };
  const ranges: Record<string, [number, number]> = {
    i64: [-(2 ** 63), 2 ** 63 - 1],
    u32: [0, 2 ** 32 - 1],
    u64: [0, 2 ** 64 - 1],
  };
  // Gives the refusal text for a value of the wrong kind, or null when it fits.
  const check = (v: unknown, k: Kind): string | null => {
    const wrong = () => `invalid type: ${describe(v)}, expected ${expectation(k)}`;
    if (typeof k === "string") {
      if (k === "string") return typeof v === "string" ? null : wrong();
      if (k === "bool") return typeof v === "boolean" ? null : wrong();
      const range = ranges[k];
      if (typeof v !== "number" || !Number.isInteger(v)) return wrong();
      return v < range[0] || v > range[1] ? `invalid value: integer \`${v}\`, expected ${k}` : null;
    }
    if ("optional" in k) return v === null || v === undefined ? null : check(v, k.optional);
    if ("list" in k) {
      if (!Array.isArray(v)) return wrong();
      for (const e of v) {
        const bad = check(e, k.list);
        if (bad) return bad;
      }
      return null;
    }
    if (v === null || typeof v !== "object" || Array.isArray(v)) return wrong();
    const fields = records[k.record];
    const obj = v as Record<string, unknown>;
    for (const f of fields) {
      const optional = typeof f.kind === "object" && "optional" in f.kind;
      if (!(f.key in obj)) {
        if (optional) continue;
        return `missing field \`${f.key}\``;
      }
      const bad = check(obj[f.key], f.kind);
      if (bad) return bad;
    }
    for (const key of Object.keys(obj)) {
      if (!fields.some((f) => f.key === key)) return `stand-in: unknown field \`${key}\` of struct ${k.record}`;
    }
    return null;
  };
  const refusal = (name: string, args: unknown): string | null => {
    const spec = commands.get(name);
    if (spec === undefined) return `command ${name} not found`;
    if (spec === null) return null; // reads no argument at all
    const obj = (args ?? {}) as Record<string, unknown>;
    if (typeof obj !== "object" || Array.isArray(obj)) return "invalid page message: expected {name: string, args: object}";
    for (const a of spec) {
      const optional = typeof a.kind === "object" && "optional" in a.kind;
      const prefix = `invalid args \`${a.key}\` for command \`${name}\`: `;
      if (!(a.key in obj)) {
        if (optional) continue;
        return `${prefix}command ${name} missing required key ${a.key}`;
      }
      const bad = check(obj[a.key], a.kind);
      if (bad) return prefix + bad;
    }
    // Stricter than the native side, which ignores them: a misspelt optional key would go unseen.
    for (const key of Object.keys(obj)) {
      if (!spec.some((a) => a.key === key)) return `stand-in: command ${name} reads no key ${key}`;
    }
    return null;
  };

  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  let nextId = 1;
  let visibility: "visible" | "hidden" = "visible";
  let focused = true;
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => visibility === "hidden" });
  document.hasFocus = () => focused;

  const later = <T>(ms: number, f: () => T): Promise<T> =>
    new Promise((resolve, reject) => {
      const run = () => {
        try {
          resolve(f());
        } catch (e) {
          reject(e);
        }
      };
      if (ms > 0) setTimeout(run, ms);
      else queueMicrotask(run);
    });

  const control: StandInControl = {
    calls: [],
    unlistened: [],
    answers: config.answers,
    listenDelayMs: config.listenDelayMs ?? 0,
    emit(name, payload) {
      const handlers = listeners.get(name);
      if (!handlers) return 0;
      for (const [id, h] of handlers) h({ event: name, id, payload });
      return handlers.size;
    },
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
    setVisibility(state) {
      visibility = state;
      document.dispatchEvent(new Event("visibilitychange"));
    },
    setFocus(f) {
      focused = f;
      window.dispatchEvent(new Event(f ? "focus" : "blur"));
    },
  };

  const unlisten = (name: string, id: number) => {
    if (listeners.get(name)?.delete(id)) control.unlistened.push(name);
  };

  window.__BRINDLE__ = {
    core: {
      invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
        // The answer goes through JSON as it would over the channel.
        const sent = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
        control.calls.push({ name, args: sent, hasArgs: args !== undefined });
        const refused = refusal(name, sent);
        const answer = control.answers[name] ?? {};
        return later(refused ? 0 : answer.delayMs ?? 0, () => {
          if (refused) throw refused;
          if (answer.error !== undefined) throw answer.error;
          return answer.value === undefined ? null : JSON.parse(JSON.stringify(answer.value));
        });
      },
      convertFileSrc(path: string): string {
        // The shell's form: its base, then the path with every byte but letters, digits, "-._~/" encoded.
        const encoded = encodeURIComponent(path)
          .replace(/%2F/g, "/")
          .replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
        return "http://127.0.0.1:1/standin-token" + (path.startsWith("/") ? "" : "/") + encoded;
      },
    },
    event: {
      listen<T>(name: string, handler: (e: { event: string; id: number; payload: T }) => void) {
        const id = nextId++;
        return later(control.listenDelayMs, () => {
          if (!listeners.has(name)) listeners.set(name, new Map());
          listeners.get(name)!.set(id, handler as (e: unknown) => void);
          return () => unlisten(name, id);
        });
      },
      unlisten: async (name: string, id: number) => unlisten(name, id),
    },
  };
  (window.__BRINDLE__ as unknown as { updater: object }).updater = {};
  window.__STANDIN__ = control;
}
