// Builds the web interface into a folder of files the shell serves: one page, one module script and
// one style sheet under /assets/ with content-hashed names, and the font files. Every failure is
// one line (a thrown BuildError) so the CMake rule's log names what went wrong.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const repoRoot = path.resolve(uiRoot, "../../..");

// Assets smaller than this become data URLs inside the style sheet (the monospace cyrillic-ext subset).
export const INLINE_LIMIT = 4096;

export class BuildError extends Error {}

function oneLine(text) {
  return String(text).replace(/\s*\n\s*/g, " ").trim();
}

// The two default service addresses come from the one CMake definition the native side compiles in;
// CMake passes them, a hand-run build reads the same file.
export function readEndpointDefaults(file = path.join(repoRoot, "cmake/endpoints.cmake")) {
  if (!existsSync(file)) throw new BuildError(`web build: ${file} not found (the default service addresses)`);
  const text = readFileSync(file, "utf8");
  const value = (name) => {
    const m = text.match(new RegExp(`set\\(${name}\\s+"([^"]*)"`));
    if (!m) throw new BuildError(`web build: ${name} is not set in ${file}`);
    return m[1];
  };
  return { serverUrl: value("BRINDLE_DEFAULT_SERVER_URL"), openAiBaseUrl: value("BRINDLE_DEFAULT_OPENAI_BASE_URL") };
}

function inlineSmallAssets(limit) {
  return {
    name: "inline-small-assets",
    setup(build) {
      build.onLoad({ filter: /\.woff2$/ }, (args) => {
        if (!existsSync(args.path)) return undefined; // esbuild reports the missing file itself
        const bytes = readFileSync(args.path);
        return bytes.length < limit ? { contents: bytes, loader: "dataurl" } : undefined;
      });
    },
  };
}

function esbuildOptions(outDir, defaults, define) {
  return {
    absWorkingDir: uiRoot,
    entryPoints: { index: "src/main.tsx" },
    bundle: true,
    format: "esm",
    target: "es2022",
    jsx: "automatic",
    minify: true,
    outdir: outDir,
    entryNames: "assets/[name]-[hash]",
    assetNames: "assets/[name]-[hash]",
    publicPath: "/",
    loader: { ".woff2": "file" },
    plugins: [inlineSmallAssets(INLINE_LIMIT)],
    define: {
      "process.env.NODE_ENV": '"production"',
      __BRINDLE_DEFAULT_SERVER_URL__: JSON.stringify(defaults.serverUrl),
      __BRINDLE_DEFAULT_OPENAI_BASE_URL__: JSON.stringify(defaults.openAiBaseUrl),
      ...define,
    },
    metafile: true,
    logLevel: "silent",
  };
}

function firstMessage(err) {
  const m = err?.errors?.[0];
  if (!m) return oneLine(err?.message ?? err);
  const where = m.location ? ` (${m.location.file}:${m.location.line})` : "";
  return oneLine(`${m.text}${where}`);
}

// The page's shell document. Lines end in CR LF; the inline script runs before the first paint and
// is what the global script hash covers.
export const THEME_SCRIPT = [
  "try {",
  '  var theme = localStorage.getItem("ostrel-theme") || "dark";',
  '  if (theme === "dark") document.documentElement.classList.add("dark");',
  "} catch (e) {",
  '  document.documentElement.classList.add("dark");',
  "}",
].join("\r\n");

export function pageDocument(scriptPath, stylePath) {
  return [
    "<!doctype html>",
    '<html lang="ru">',
    "  <head>",
    '    <meta charset="UTF-8" />',
    '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    "    <title>Brindle</title>",
    `    <script>${THEME_SCRIPT}</script>`,
    `    <script type="module" crossorigin src="${scriptPath}"></script>`,
    `    <link rel="stylesheet" crossorigin href="${stylePath}">`,
    "  </head>",
    "  <body>",
    '    <div id="root"></div>',
    "  </body>",
    "</html>",
    "",
  ].join("\r\n");
}

export function scriptHash(script) {
  return `'sha256-${createHash("sha256").update(script, "utf8").digest("base64")}'`;
}

function listFiles(dir, base = dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) out.push(...listFiles(full, base));
    else out.push("/" + path.relative(base, full).split(path.sep).join("/"));
  }
  return out;
}

// Every url() of the style sheet must be served: a data URL or a key of the table.
export function checkStyleUrls(css, keys) {
  for (const m of css.matchAll(/url\(\s*(['"]?)([^'")]*)\1\s*\)/g)) {
    const url = m[2];
    if (url.startsWith("data:")) continue;
    if (!keys.has(url)) throw new BuildError(`web build: the style sheet refers to ${url}, which is no embedded file`);
  }
}

// Builds into outDir; gives the served keys (sorted), the output names and the global script hash.
// `define` adds build-time switches (a benchmark's build of the page).
export async function buildWebFiles(outDir, defaults, define = {}) {
  for (const dep of ["esbuild", "react", "@fontsource-variable/inter-tight"]) {
    if (!existsSync(path.join(uiRoot, "node_modules", dep)))
      throw new BuildError(`web build: ${dep} missing in ${uiRoot}/node_modules (run npm ci there, or scripts/install-deps)`);
  }
  const esbuild = await import("esbuild");
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  let result;
  try {
    result = await esbuild.build(esbuildOptions(outDir, defaults, define));
  } catch (err) {
    throw new BuildError(`web build: ${firstMessage(err)}`);
  }
  let script, style;
  for (const [file, out] of Object.entries(result.metafile.outputs)) {
    const key = "/" + path.relative(outDir, path.resolve(uiRoot, file)).split(path.sep).join("/");
    if (out.entryPoint && key.endsWith(".js")) script = key;
    if (key.endsWith(".css")) style = key;
  }
  if (!script || !style) throw new BuildError("web build: esbuild gave no script or no style sheet");
  writeFileSync(path.join(outDir, "index.html"), pageDocument(script, style));
  const keys = listFiles(outDir).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  checkStyleUrls(readFileSync(path.join(outDir, style.slice(1)), "utf8"), new Set(keys));
  return { keys, script, style, hash: scriptHash(THEME_SCRIPT) };
}
