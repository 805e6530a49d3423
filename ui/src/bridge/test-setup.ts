// Every test file's setup: each fake bridge a test installs checks the calls against the host's
// command table, and a test fails when a call was refused that the test did not take as expected
// (`fake.takeRefusals()`).
import { afterEach, inject, vi } from "vitest";
import type { FakeBridge } from "./fake-bridge.js";

const { installed } = vi.hoisted(() => ({ installed: [] as FakeBridge[] }));

vi.mock("./fake-bridge.js", async (importOriginal) => {
  const real = await importOriginal<typeof import("./fake-bridge.js")>();
  const table = inject("commandTable");
  return {
    ...real,
    installFakeBridge: (win: unknown, config: Parameters<typeof real.installFakeBridge>[1] = {}) => {
      const fake = real.installFakeBridge(win, { table, ...config });
      installed.push(fake);
      return fake;
    },
  };
});

afterEach(() => {
  const refused = installed.splice(0).flatMap((fake) => fake.takeRefusals());
  if (refused.length > 0) {
    throw new Error(
      `the host would refuse ${refused.length === 1 ? "a call" : `${refused.length} calls`} of this test:\n` +
        refused.map((r) => `  ${r.cmd} ${JSON.stringify(r.args)}: ${r.message}`).join("\n"),
    );
  }
});
