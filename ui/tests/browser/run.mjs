// Runs browser test files in one process: one server, one browser, and the tests of every file side
// by side (at most `browserJobs` at once). `node tests/browser/run.mjs pages errors` runs
// pages.test.mjs and errors.test.mjs; with no names, every *.test.mjs of this folder.
import { readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe } from "node:test";
import { fileURLToPath } from "node:url";
import { browserFixture } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const all = readdirSync(here).filter((f) => f.endsWith(".test.mjs")).map((f) => f.slice(0, -".test.mjs".length)).sort();
const names = process.argv.length > 2 ? process.argv.slice(2) : all;
const unknown = names.filter((n) => !all.includes(n));
if (unknown.length > 0) throw new Error(`no browser test file ${unknown.map((n) => `${n}.test.mjs`).join(", ")} in ${here}`);

browserFixture(before, after);
describe(names.join(" "), { concurrency: true }, async () => {
  for (const name of names) await import(`./${name}.test.mjs`);
});
