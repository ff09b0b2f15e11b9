// node scripts/run-test.mjs OUT_DIR test/NAME.test.ts
// Node 20 cannot run TypeScript: the test (and the page harness it loads into Chromium) is bundled
// by esbuild into OUT_DIR, then run by node's test runner.
import { spawnSync } from "node:child_process";
import path from "node:path";
import * as esbuild from "esbuild";
import { readEndpointDefaults, repoRoot, uiRoot } from "./web-files.mjs";

const [outDir, testFile] = process.argv.slice(2);
if (!outDir || !testFile) {
  console.error("usage: run-test.mjs OUT_DIR TEST_FILE");
  process.exit(2);
}
const name = path.basename(testFile).replace(/\.ts$/, "");
const out = path.resolve(outDir, `${name}.cjs`);
const harness = path.resolve(outDir, `${name}.harness.js`);
// The page's build-time values, as a hand-run page build defines them.
const endpoints = readEndpointDefaults();
const define = {
  __BRINDLE_DEFAULT_SERVER_URL__: JSON.stringify(endpoints.serverUrl),
  __BRINDLE_DEFAULT_OPENAI_BASE_URL__: JSON.stringify(endpoints.openAiBaseUrl),
};
try {
  await esbuild.build({
    absWorkingDir: uiRoot,
    entryPoints: [testFile],
    outfile: out,
    bundle: true,
    platform: "node",
    format: "cjs",
    target: "node20",
    external: ["playwright-core", "esbuild"],
    jsx: "automatic",
    define,
    sourcemap: "inline",
    logLevel: "error",
  });
  await esbuild.build({
    absWorkingDir: uiRoot,
    entryPoints: ["test/support/page-harness.ts"],
    outfile: harness,
    bundle: true,
    format: "iife",
    target: "es2022",
    jsx: "automatic",
    define,
    logLevel: "error",
  });
} catch {
  process.exit(1);
}
const env = {
  BRINDLE_WEB_DIST: path.join(uiRoot, "dist"),
  BRINDLE_SCREENS: path.join(repoRoot, "build/screens"),
  BRINDLE_FIXTURE_RECORDS: path.join(repoRoot, "build/release/apps/desktop/ui/fixture-records.json"),
  BRINDLE_COMMAND_TABLE: path.join(uiRoot, "test/support/command-args.json"),
  ...process.env,
  NODE_PATH: path.join(uiRoot, "node_modules"),
  BRINDLE_TEST_HARNESS: harness,
};
const run = spawnSync(process.execPath, ["--enable-source-maps", "--test", "--test-reporter=spec", out], { stdio: "inherit", env });
process.exit(run.status ?? 1);
