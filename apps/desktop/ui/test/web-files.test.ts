// The web build's output: the shell's generated table against dist, the page document, the style
// sheet's fonts, and the build's one-line failures.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, appendFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { brotliDecompressSync } from "node:zlib";
import { distDir as builtDist, openPage, screenshotPath, sharedChromium } from "./support/chromium";
import { RUSSIAN_AND_LATIN, SPECIMEN, USED_FACES, showLines, subsetOf } from "./support/font_sample";

const uiRoot = process.cwd();
const scratch = mkdtempSync(path.join(tmpdir(), "brindle-web-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

function runBuild(root: string, args: string[]) {
  return spawnSync(process.execPath, [path.join(root, "scripts/build.mjs"), "--server-url", "https://a.example", ...args], {
    cwd: root,
    encoding: "utf8",
  });
}

// The table CMake generated for the shell, or (run by hand) one made now beside a fresh dist.
function tableAndDist(): { table: string; dist: string } {
  if (process.env.BRINDLE_WEB_TABLE) return { table: process.env.BRINDLE_WEB_TABLE, dist: builtDist };
  const dist = path.join(scratch, "dist");
  const table = path.join(scratch, "web_files.cpp");
  const r = runBuild(uiRoot, ["--out", dist, "--table", table]);
  assert.equal(r.status, 0, r.stderr);
  return { table, dist };
}

interface Entry {
  key: string;
  stored: Buffer;
}

function parseTable(source: string): { entries: Entry[]; hash: string } {
  const arrays = new Map<string, Buffer>();
  for (const m of source.matchAll(/const unsigned char (f\d+)\[\] = \{([^}]*)\};/g)) {
    arrays.set(m[1], Buffer.from(m[2].split(",").filter((x) => x.trim()).map((x) => Number(x))));
  }
  const entries = [...source.matchAll(/\{"([^"]+)", (f\d+), sizeof \2\}/g)].map((m) => ({ key: m[1], stored: arrays.get(m[2])! }));
  const hash = source.match(/EmbeddedFiles files\{entries, "([^"]+)"\}/)?.[1] ?? "";
  return { entries, hash };
}

const { table, dist } = tableAndDist();
const { entries, hash } = parseTable(readFileSync(table, "utf8"));
const keys = entries.map((e) => e.key);
const distFile = (key: string) => readFileSync(path.join(dist, key.slice(1)));
const page = readFileSync(path.join(dist, "index.html"), "utf8");
const scriptKey = keys.find((k) => k.endsWith(".js"))!;
const styleKey = keys.find((k) => k.endsWith(".css"))!;
const css = distFile(styleKey).toString("utf8");

// Plain sizes of the published "wght" subsets of the pinned font packages.
const FONT_SIZES: Record<string, number> = {
  "oswald-vietnamese": 7576, "oswald-cyrillic-ext": 19404, "oswald-cyrillic": 15688, "oswald-latin-ext": 23952,
  "oswald-latin": 28488, "inter-tight-greek-ext": 11700, "inter-tight-latin-ext": 89800, "inter-tight-vietnamese": 10480,
  "inter-tight-greek": 22192, "inter-tight-cyrillic": 16996, "inter-tight-cyrillic-ext": 26660, "inter-tight-latin": 44872,
  "jetbrains-mono-greek": 9004, "jetbrains-mono-vietnamese": 7504, "jetbrains-mono-cyrillic": 12108,
  "jetbrains-mono-latin-ext": 15196, "jetbrains-mono-latin": 40404,
};

describe("the generated table", () => {
  test("20 entries sorted by key in byte order: the page, one script, one style sheet, 17 fonts", () => {
    assert.equal(entries.length, 20);
    const sorted = [...keys].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(keys, sorted);
    assert.equal(new Set(keys).size, 20);
    assert.equal(keys.filter((k) => k === "/index.html").length, 1);
    assert.match(scriptKey, /^\/assets\/index-[A-Z0-9]{8}\.js$/);
    assert.match(styleKey, /^\/assets\/index-[A-Z0-9]{8}\.css$/);
    assert.equal(keys.filter((k) => k.endsWith(".woff2")).length, 17);
  });

  test("each entry is one brotli stream decoding to exactly its dist file", () => {
    let plain = 0;
    let stored = 0;
    for (const e of entries) {
      const bytes = distFile(e.key);
      assert.ok(brotliDecompressSync(e.stored).equals(bytes), e.key);
      plain += bytes.length;
      stored += e.stored.length;
    }
    console.log(`table: ${plain} bytes plain, ${stored} stored`);
  });

  test("the 17 font files have the published plain sizes and the pattern family-subset-wght-normal-hash", () => {
    const fonts = keys.filter((k) => k.endsWith(".woff2"));
    const seen = fonts.map((k) => {
      const m = k.match(/^\/assets\/([a-z-]+)-wght-normal-[A-Z0-9]{8}\.woff2$/);
      assert.ok(m, k);
      assert.equal(distFile(k).length, FONT_SIZES[m[1]], k);
      return m[1];
    });
    assert.deepEqual(seen.sort(), Object.keys(FONT_SIZES).sort());
  });

  test("the global script hash is the 53-character source form of the inline script's SHA-256", () => {
    const inline = page.match(/<script>([\s\S]*?)<\/script>/)![1];
    assert.equal(hash.length, 53);
    assert.equal(hash, `'sha256-${createHash("sha256").update(inline).digest("base64")}'`);
  });
});

describe("the page document", () => {
  test("CR LF line ends and the elements in order, naming the hashed files", () => {
    assert.ok(page.endsWith("\r\n"));
    assert.equal(page.split("\n").length, page.split("\r\n").length, "every line feed follows a carriage return");
    const order = [
      /^<!doctype html>/i,
      /<html lang="ru">/,
      /<meta charset="UTF-8" \/>/,
      /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/,
      /<title>Brindle<\/title>/,
      /<script>[\s\S]*?ostrel-theme[\s\S]*?<\/script>/,
      new RegExp(`<script type="module" crossorigin src="${scriptKey}"></script>`),
      new RegExp(`<link rel="stylesheet" crossorigin href="${styleKey}">`),
      /<body>/,
      /<div id="root"><\/div>/,
      /<\/body>/,
      /<\/html>/,
    ];
    let at = 0;
    for (const re of order) {
      const m = re.exec(page.slice(at));
      assert.ok(m, `${re} after offset ${at}`);
      at += m.index + m[0].length;
    }
  });

  test("every url() of the style sheet is a table key, but for data URLs: the monospace cyrillic-ext subset and the library rows' three icons", () => {
    const all = [...css.matchAll(/url\(\s*"?([^")]*)"?\s*\)/g)].map((m) => m[1]);
    // The icons a library row draws through a mask (video, report ready, analysis error): inline SVG.
    const icons = all.filter((u) => u.startsWith("data:image/svg+xml,"));
    assert.equal(icons.length, 3);
    for (const icon of icons) assert.match(decodeURIComponent(icon.slice("data:image/svg+xml,".length)), /^<svg xmlns='http:\/\/www.w3.org\/2000\/svg' viewBox='0 0 16 16'[^>]*>.*<\/svg>$/);
    const urls = all.filter((u) => !icons.includes(u));
    const data = urls.filter((u) => u.startsWith("data:"));
    assert.equal(urls.length, 18);
    assert.deepEqual(urls.filter((u) => !u.startsWith("data:") && !keys.includes(u)), []);
    assert.equal(data.length, 1);
    const inline = Buffer.from(data[0].replace(/^data:font\/woff2;base64,/, ""), "base64");
    const published = readFileSync(
      path.join(uiRoot, "node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-cyrillic-ext-wght-normal.woff2"),
    );
    assert.equal(inline.length, 2028);
    assert.ok(inline.equals(published));
  });
});

describe("build failures are one line naming the cause", () => {
  // A copy of the interface's sources with the installed packages linked in.
  function copyUi(name: string, withModules = true): string {
    const root = path.join(scratch, name);
    for (const part of ["src", "scripts", "package.json"]) cpSync(path.join(uiRoot, part), path.join(root, part), { recursive: true });
    if (withModules) symlinkSync(path.join(uiRoot, "node_modules"), path.join(root, "node_modules"));
    return root;
  }
  const cases: [string, (root: string) => void, boolean, RegExp][] = [
    ["a missing font file",
      (root) => appendFileSync(path.join(root, "src/styles/index.css"),
        '\n@font-face { font-family: X; src: url(./gone-wght-normal.woff2) format("woff2-variations"); }\n'),
      true, /^web build: .*gone-wght-normal\.woff2/],
    ["a url() that is no table key",
      (root) => appendFileSync(path.join(root, "src/styles/index.css"),
        '\n@font-face { font-family: X; src: url("https://fonts.example/x.woff2"); }\n'),
      true, /^web build: the style sheet refers to https:\/\/fonts\.example\/x\.woff2, which is no embedded file$/],
    ["no installed packages", () => {}, false, /^web build: esbuild missing in .*node_modules \(run npm ci there/],
  ];
  for (const [name, spoil, withModules, message] of cases) {
    test(name, () => {
      const root = copyUi(name.replace(/\W+/g, "-"), withModules);
      spoil(root);
      const r = runBuild(root, ["--out", path.join(root, "dist"), "--table", path.join(root, "t.cpp")]);
      assert.equal(r.status, 1);
      const lines = r.stderr.trimEnd().split("\n");
      assert.equal(lines.length, 1, r.stderr);
      assert.match(lines[0], message);
      assert.equal(existsSync(path.join(root, "t.cpp")), false);
    });
  }
  test("the hash changes with the content, and an unchanged build leaves the table file untouched", () => {
    const root = copyUi("rebuild");
    const t = path.join(root, "t.cpp");
    assert.equal(runBuild(root, ["--out", path.join(root, "dist"), "--table", t]).status, 0);
    const first = readFileSync(t, "utf8");
    writeFileSync(t + ".mark", "");
    const before = spawnSync("stat", ["-c", "%Y.%y", t], { encoding: "utf8" }).stdout;
    assert.equal(runBuild(root, ["--out", path.join(root, "dist"), "--table", t]).status, 0);
    assert.equal(spawnSync("stat", ["-c", "%Y.%y", t], { encoding: "utf8" }).stdout, before);
    const app = path.join(root, "src/main.tsx");
    writeFileSync(app, readFileSync(app, "utf8") + '\nconsole.debug("changed");\n');
    assert.equal(runBuild(root, ["--out", path.join(root, "dist"), "--table", t]).status, 0);
    const second = readFileSync(t, "utf8");
    const js = (s: string) => s.match(/"\/assets\/index-([A-Z0-9]{8})\.js"/)![1];
    const cssName = (s: string) => s.match(/"\/assets\/index-([A-Z0-9]{8})\.css"/)![1];
    assert.notEqual(js(second), js(first));
    assert.equal(cssName(second), cssName(first));
  });
});

describe("fonts in Chromium", () => {
  const chromium = sharedChromium(dist);

  test("18 faces: families, weight ranges, upright, swap, woff2-variations and the published subset ranges", async () => {
    const { page: p, close } = await openPage(chromium);
    try {
      const faces = await p.evaluate(() =>
        [...document.styleSheets].flatMap((s) =>
          [...s.cssRules].filter((r): r is CSSFontFaceRule => r instanceof CSSFontFaceRule).map((r) => ({
            family: r.style.getPropertyValue("font-family").replace(/^"|"$/g, ""),
            weight: r.style.getPropertyValue("font-weight"),
            style: r.style.getPropertyValue("font-style"),
            display: r.style.getPropertyValue("font-display"),
            src: r.style.getPropertyValue("src"),
            range: r.style.getPropertyValue("unicode-range"),
          })),
        ),
      );
      assert.equal(faces.length, 18);
      const families: Record<string, [string, string, string[]]> = {
        "Inter Tight Variable": ["inter-tight", "100 900", ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"]],
        "Oswald Variable": ["oswald", "200 700", ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"]],
        "JetBrains Mono Variable": ["jetbrains-mono", "100 800", ["cyrillic-ext", "cyrillic", "greek", "vietnamese", "latin-ext", "latin"]],
      };
      for (const [family, [pkg, weight, subsets]] of Object.entries(families)) {
        const mine = faces.filter((f) => f.family === family);
        assert.equal(mine.length, subsets.length, family);
        subsets.forEach((subset, i) => {
          const f = mine[i];
          assert.equal(f.weight, weight, `${family} ${subset}`);
          assert.equal(f.style, "normal");
          assert.equal(f.display, "swap");
          assert.match(f.src, /format\("woff2-variations"\)$/);
          if (!(pkg === "jetbrains-mono" && subset === "cyrillic-ext")) {
            assert.match(f.src, new RegExp(`^url\\("/assets/${pkg}-${subset}-wght-normal-[A-Z0-9]{8}\\.woff2"\\)`));
          }
          assert.equal(subsetOf(family, f.range), subset, `${family} ${subset}`);
        });
      }
    } finally {
      await close();
    }
  });

  test("a Russian and Latin screen loads only those subsets; the specimen of the three faces renders", async () => {
    const { page: p, close } = await openPage(chromium, { viewport: { width: 900, height: 560 } });
    try {
      chromium.server.requests.length = 0;
      await p.evaluate(`(async () => { ${showLines(RUSSIAN_AND_LATIN, 28)} })()`);
      const fontRequests = chromium.server.requests.filter((r) => r.endsWith(".woff2")).map((r) => r.replace(/-wght-normal-\w+\.woff2$/, ""));
      assert.ok(fontRequests.length > 0);
      for (const r of fontRequests) assert.match(r, /\/assets\/(inter-tight|oswald|jetbrains-mono)-(cyrillic|latin)$/, r);
      assert.ok(!fontRequests.some((r) => /jetbrains-mono-cyrillic-ext/.test(r)));

      const loaded: { family: string }[] = await p.evaluate(`(async () => { ${showLines(SPECIMEN)} return ${USED_FACES}; })()`);
      for (const family of ["Inter Tight Variable", "Oswald Variable", "JetBrains Mono Variable"]) {
        assert.ok(loaded.some((f) => f.family === family), family);
      }
      await p.screenshot({ path: screenshotPath("page-fonts-chromium.png") });
    } finally {
      await close();
    }
  });
});
