// The shell's side of the page contract, run inside a page against whatever global object it has:
// the stand-in in Chromium and the real shell in WebKit must both pass it.

export interface ContractResult {
  name: string;
  ok: boolean;
  detail: string;
}

async function rejection(p: Promise<unknown>): Promise<unknown> {
  try {
    await p;
  } catch (e) {
    return e;
  }
  throw new Error("resolved where a rejection was expected");
}

export async function runContract(): Promise<ContractResult[]> {
  const shell = window.__BRINDLE__!;
  const checks: [string, () => Promise<string | null>][] = [
    ["the object has core, event and updater", async () =>
      typeof shell.core?.invoke === "function" && typeof shell.event?.listen === "function" &&
      typeof (shell as unknown as { updater?: unknown }).updater === "object" ? null : Object.keys(shell).join(",")],
    ["a command's result", async () => {
      const v = await shell.core.invoke("app_version");
      return v === "0.1.13" ? null : JSON.stringify(v);
    }],
    ["an unknown command rejects with a plain string", async () => {
      const e = await rejection(shell.core.invoke("brindle_no_such_command", {}));
      return e === "command brindle_no_such_command not found" ? null : `${typeof e}: ${String(e)}`;
    }],
    ["a missing argument is refused, naming it and the command", async () => {
      const e = await rejection(shell.core.invoke("process_recording", {}));
      const want = "invalid args `id` for command `process_recording`: command process_recording missing required key id";
      return e === want ? null : `${typeof e}: ${String(e)}`;
    }],
    ["an argument of the wrong kind is refused", async () => {
      const e = await rejection(shell.core.invoke("set_lesson_mode", { on: 1 }));
      const want = "invalid args `on` for command `set_lesson_mode`: invalid type: integer `1`, expected a boolean";
      return e === want ? null : `${typeof e}: ${String(e)}`;
    }],
    ["listen gives an unsubscribe function that may be called twice; unlisten resolves", async () => {
      const undo = await shell.event.listen("analysis-done", () => {});
      if (typeof undo !== "function") return `listen gave ${typeof undo}`;
      undo();
      undo();
      if (typeof shell.event.unlisten !== "function") return "no unlisten";
      await shell.event.unlisten("analysis-done", 987654);
      return null;
    }],
    ["convertFileSrc: the media address of a path, every other byte percent-encoded", async () => {
      const file = "/tmp/Запись 1/a b#?.ogg";
      const url = shell.core.convertFileSrc!(file);
      const m = url.match(/^http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]+\/(.*)$/);
      if (!m) return url;
      if (!/^[A-Za-z0-9\-._~/%]*$/.test(m[1])) return `unencoded bytes in ${url}`;
      const back = ("/" + decodeURIComponent(m[1])).replace(/^\/+/, "/");
      return back === file ? null : `${url} decodes to ${back}`;
    }],
  ];
  const results: ContractResult[] = [];
  for (const [name, check] of checks) {
    try {
      const detail = await check();
      results.push({ name, ok: detail === null, detail: detail ?? "" });
    } catch (e) {
      results.push({ name, ok: false, detail: String(e) });
    }
  }
  return results;
}
