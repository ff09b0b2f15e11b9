import { readFileSync } from "node:fs";
import path from "node:path";

// Lines of text in the page's three faces, and the page script that shows them in place of the
// page's content once their fonts are in (the same script in Chromium and in WebKit).

export type Lines = [className: string, text: string][];

// Russian and Latin only: a screen that needs no Greek or Vietnamese subset.
export const RUSSIAN_AND_LATIN: Lines = [
  ["", "Созвон с Анной — call notes"],
  ["font-display", "ПЛАНЁРКА Planning"],
  ["font-mono", "00:12:34 Отчёт ready"],
];

// The specimen of the screenshots: every face in Cyrillic, Latin, Greek and Vietnamese.
export const SPECIMEN: Lines = [
  ["", "Inter Tight — Съешь ещё этих мягких булок. Quick brown fox. Ξεσκεπάζω. Tiếng Việt"],
  ["font-display", "OSWALD — СЪЕШЬ ЕЩЁ. QUICK BROWN FOX. TIẾNG VIỆT"],
  ["font-mono", "JetBrains Mono — 0123 Съешь. Ѣѣ Ґґ. Λόγος. Tiếng Việt"],
];

// An async function body: shows the lines as text nodes and waits until their fonts are in and drawn.
export function showLines(lines: Lines, fontSize = 26): string {
  return `
    const root = document.getElementById("root");
    root.replaceChildren();
    for (const [cls, text] of ${JSON.stringify(lines)}) {
      const p = document.createElement("p");
      p.className = cls;
      p.style.fontSize = "${fontSize}px";
      p.textContent = text;
      root.append(p);
    }
    // Layout starts the loads of the faces the text needs; only then does "ready" wait for them.
    void root.offsetHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  `;
}

// The faces the page has fetched or decoded so far, by family and unicode-range.
export const USED_FACES = `[...document.fonts].filter((f) => f.status !== "unloaded").map((f) => ({ family: f.family.replace(/"/g, ""), range: f.unicodeRange }))`;

const PACKAGES: Record<string, string> = {
  "Inter Tight Variable": "inter-tight",
  "Oswald Variable": "oswald",
  "JetBrains Mono Variable": "jetbrains-mono",
};

// The published subset of its package that a face's unicode-range is ("U+0460-052F" and "U+460-52F"
// are the same range).
export function subsetOf(family: string, range: string): string {
  const norm = (t: string) =>
    t.split(",").map((p) => p.trim().replace(/^U\+/i, "").split("-").map((h) => parseInt(h, 16)).join("-")).join(",");
  const file = path.join(process.cwd(), `node_modules/@fontsource-variable/${PACKAGES[family]}/unicode.json`);
  const ranges: Record<string, string> = JSON.parse(readFileSync(file, "utf8"));
  return Object.entries(ranges).find(([, r]) => norm(r) === norm(range))?.[0] ?? `unknown range ${range}`;
}
