// Node side of the record view's mount: bundles test/support/record-mount.tsx into one script for
// a page (Chromium or the real window). `define` sets build-time switches of the page's code.
import path from "node:path";
import * as esbuild from "esbuild";

const cache = new Map<string, Promise<string>>();

export function recordMountScript(define: Record<string, string> = {}): Promise<string> {
  const key = JSON.stringify(define);
  let script = cache.get(key);
  if (!script) {
    script = esbuild
      .build({
        entryPoints: [path.resolve("test/support/record-mount.tsx")],
        bundle: true,
        write: false,
        format: "iife",
        target: "es2020",
        jsx: "automatic",
        define: { "process.env.NODE_ENV": '"production"', ...define },
        logLevel: "error",
      })
      .then((r) => r.outputFiles[0].text);
    cache.set(key, script);
  }
  return script;
}
