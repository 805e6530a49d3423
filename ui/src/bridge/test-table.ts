// Vitest's global setup: reads the host's command table once for the whole run (a missing table
// stops the run and says to build first) and hands it to every test file's setup.
import type { TestProject } from "vitest/node";
import { loadCommandTable } from "../../scripts/command-table.mjs";
import type { CommandTable } from "./fake-bridge.js";

declare module "vitest" {
  export interface ProvidedContext {
    commandTable: CommandTable;
  }
}

export default function setup(project: TestProject) {
  project.provide("commandTable", loadCommandTable());
}
