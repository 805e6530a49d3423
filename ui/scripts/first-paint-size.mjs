// The JavaScript the widget ("mini") loads for its first paint, and its size after Brotli.
// Usage: node scripts/first-paint-size.mjs [dist folder]   (run in ui/; default: $KESTRUM_UI_DIST_DIR,
// else the newer build of ./dist (npm run build) and ../build/ui/dist (scripts/build))
// Follows the page's module script, the widget's view chunk named in it, and every static import.
import { readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const BUDGET = 150 * 1024;
const uiDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
function newestBuild() {
  const built = (dir) => statSync(path.join(dir, "index.html"), { throwIfNoEntry: false })?.mtimeMs ?? -1;
  const found = [path.join(uiDir, "dist"), path.join(uiDir, "..", "build", "ui", "dist")].filter((d) => built(d) >= 0);
  if (found.length === 0) throw new Error("no built frontend in ui/dist or build/ui/dist: run npm run build or scripts/build first");
  return found.reduce((a, b) => (built(b) > built(a) ? b : a));
}
const dist = path.resolve(process.argv[2] || process.env.KESTRUM_UI_DIST_DIR || newestBuild());
console.log(`frontend: ${dist}`);
const html = readFileSync(path.join(dist, "index.html"), "utf8");
const entry = /<script type="module"[^>]*src="\/?([^"]+)"/.exec(html)?.[1];
if (!entry) throw new Error("no module script in index.html");

const seen = new Set();
function visit(rel) {
  if (seen.has(rel)) return;
  seen.add(rel);
  const text = readFileSync(path.join(dist, rel), "utf8");
  const dir = path.posix.dirname(rel);
  for (const m of text.matchAll(/(?:import|from)\s*["'](\.\/[^"']+\.js)["']/g)) visit(path.posix.join(dir, m[1]));
  if (rel === entry) {
    const mini = /["']((?:assets\/)?Mini-[\w-]+\.js)["']/.exec(text)?.[1];
    if (!mini) throw new Error("the entry names no widget chunk");
    visit(mini.startsWith("assets/") ? mini : path.posix.join(dir, mini));
  }
}
visit(entry);

let raw = 0;
let brotli = 0;
for (const rel of seen) {
  const bytes = readFileSync(path.join(dist, rel));
  const packed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length;
  raw += bytes.length;
  brotli += packed;
  console.log(`${rel}\t${bytes.length} B\t${packed} B brotli`);
}
console.log(`widget first paint: ${seen.size} files, ${raw} B, ${brotli} B after Brotli (${(brotli / 1024).toFixed(1)} KiB; budget ${BUDGET / 1024} KiB)`);
