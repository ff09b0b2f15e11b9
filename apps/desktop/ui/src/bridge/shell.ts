// The shell's global object, read afresh on every call so a page that gains it later works from
// then on. Outside the shell (an ordinary browser) every call fails with one message.

export const SHELL_NAME = "Parlevo";
export const OUTSIDE_SHELL_MESSAGE = `${SHELL_NAME} недоступен (браузерный режим — данные не загружены)`;

// Media address base used only when the shell offers no conversion of its own.
export const FALLBACK_FILE_BASE = "http://127.0.0.1/file/";

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellGlobal {
  core: {
    invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
    convertFileSrc?(path: string): string;
  };
  event: {
    listen<T>(name: string, handler: (event: ShellEvent<T>) => void): Promise<() => void>;
    unlisten?(name: string, id: number): Promise<void>;
  };
}

declare global {
  interface Window {
    __BRINDLE__?: ShellGlobal;
  }
}

export function shellGlobal(): ShellGlobal | undefined {
  const g = (globalThis as { __BRINDLE__?: ShellGlobal }).__BRINDLE__;
  return g && typeof g === "object" && g.core && typeof g.core.invoke === "function" ? g : undefined;
}

export function requireShell(): ShellGlobal {
  const g = shellGlobal();
  if (!g) throw new Error(OUTSIDE_SHELL_MESSAGE);
  return g;
}

// A command without arguments sends no argument object at all.
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const core = requireShell().core;
  return (await (args === undefined ? core.invoke(name) : core.invoke(name, args))) as T;
}

export async function listen<T>(name: string, callback: (payload: T) => void): Promise<() => void> {
  return requireShell().event.listen<T>(name, (e) => callback(e.payload));
}

export function convertFileSrc(path: string): string {
  const g = requireShell();
  if (typeof g.core.convertFileSrc === "function") return g.core.convertFileSrc(path);
  return FALLBACK_FILE_BASE + encodeURIComponent(path.replace(/\\/g, "/"));
}

export function available(): boolean {
  return shellGlobal() !== undefined;
}
