// npm run dev: the same build as the shell's, served at http://localhost:1420/ through the shell's
// lookup, rebuilt whenever a source changes (the shell's development run loads it).
import { existsSync, readFileSync, statSync, watch } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { BuildError, buildWebFiles, readEndpointDefaults, uiRoot } from "./web-files.mjs";

const PORT = 1420;
const outDir = path.join(uiRoot, "dist");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

async function rebuild() {
  try {
    const built = await buildWebFiles(outDir, readEndpointDefaults());
    console.log(`dev: built ${built.keys.length} files`);
  } catch (err) {
    console.error(err instanceof BuildError ? err.message : String(err));
  }
}

function lookup(urlPath) {
  const isFile = (key) => {
    const file = path.join(outDir, key);
    return file.startsWith(outDir + path.sep) && existsSync(file) && statSync(file).isFile();
  };
  for (const key of [urlPath, urlPath + ".html", urlPath.replace(/\/$/, "") + "/index.html"]) if (isFile(key)) return key;
  return "/index.html";
}

await rebuild();
let timer;
watch(path.join(uiRoot, "src"), { recursive: true }, () => {
  clearTimeout(timer);
  timer = setTimeout(rebuild, 100);
});
createServer((req, res) => {
  try {
    const key = lookup(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    const body = readFileSync(path.join(outDir, key));
    res.writeHead(200, { "content-type": TYPES[path.extname(key)] ?? "application/octet-stream", "cache-control": "no-store" });
    res.end(body);
  } catch (err) {
    res.writeHead(500, { "content-type": "text/plain" });
    res.end(String(err));
  }
}).listen(PORT, "localhost", () => console.log(`dev: http://localhost:${PORT}/`));
