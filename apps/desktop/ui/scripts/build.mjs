// node scripts/build.mjs [--out DIR] [--table FILE] [--server-url URL --openai-base-url URL]
// Builds the page into DIR (default ./dist) and, with --table, writes the shell's C++ table of it
// (only when its text changed, so an unchanged build recompiles nothing).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { BuildError, buildWebFiles, readEndpointDefaults, uiRoot } from "./web-files.mjs";
import { webTableSource } from "./web-table.mjs";

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

try {
  const outDir = path.resolve(option("--out") ?? path.join(uiRoot, "dist"));
  const table = option("--table");
  const defaults = option("--server-url")
    ? { serverUrl: option("--server-url"), openAiBaseUrl: option("--openai-base-url") ?? "" }
    : readEndpointDefaults();
  const built = await buildWebFiles(outDir, defaults);
  if (table) {
    const { text, sizes } = webTableSource(outDir, built.keys, built.hash);
    const file = path.resolve(table);
    mkdirSync(path.dirname(file), { recursive: true });
    if (!existsSync(file) || readFileSync(file, "utf8") !== text) writeFileSync(file, text);
    const sum = (pick) => sizes.reduce((n, s) => n + pick(s), 0);
    console.log(`web build: ${sizes.length} files, ${sum((s) => s.plain)} bytes plain, ${sum((s) => s.stored)} stored`);
  }
} catch (err) {
  console.error(err instanceof BuildError ? err.message : `web build: ${String(err?.stack ?? err).split("\n")[0]}`);
  process.exit(1);
}
