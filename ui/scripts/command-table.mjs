// The host's command table (written by the build next to the built pages): every command a page may
// call with its argument keys, and the access table. The fake bridge refuses what the host refuses by
// it, in the dev server, the Vitest suite and the browser suite alike. KESTRUM_COMMAND_TABLE names
// the file; otherwise it is build/ui/command-table.json of this checkout.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

/** @param {Record<string, string | undefined>} [env] */
export function commandTablePath(env = process.env) {
  return path.resolve(env.KESTRUM_COMMAND_TABLE || path.join(repoDir, "build/ui/command-table.json"));
}

/** @param {unknown} v @returns {v is string[]} */
const isTexts = (v) => Array.isArray(v) && v.every((s) => typeof s === "string");

/**
 * Reads and checks the table; throws an Error that says what to do when there is none.
 * @returns {import("../src/bridge/fake-bridge.js").CommandTable}
 */
export function loadCommandTable(file = commandTablePath()) {
  if (!existsSync(file)) {
    throw new Error(
      `no command table at ${file}: build the program first (scripts/build, or cmake --build build) so that ` +
        `it writes build/ui/command-table.json, or set KESTRUM_COMMAND_TABLE to the table's path`,
    );
  }
  let table;
  try {
    table = JSON.parse(readFileSync(file, "utf8"));
  } catch (e) {
    throw new Error(`the command table ${file} is no JSON: ${e instanceof Error ? e.message : String(e)}`);
  }
  const good =
    table !== null && typeof table === "object" && isTexts(table.granted) && Array.isArray(table.commands) &&
    table.commands.every((/** @type {any} */ c) => c !== null && typeof c === "object" && typeof c.name === "string" && isTexts(c.args));
  if (!good) throw new Error(`the command table ${file} is not of the form {"commands": [{"name", "args"}], "granted": [...]}`);
  return table;
}
