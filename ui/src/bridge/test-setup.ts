// Every test file's setup: each fake bridge a test installs checks the calls against the host's
// command table, and a test fails when a call was refused that the test did not take as expected
// (`fake.takeRefusals()`).
//
// The files of a worker share one jsdom window (`isolate: false`: a window per file cost most of the
// run), so each file first gets the state a window of its own would have: its own instances of the
// app's modules, no storage, cookies or bridge left by the file before, a bare document with the
// window's own visibility and clipboard, real timers and no stubbed globals.
import { afterEach, inject, vi } from "vitest";
import type { FakeBridge } from "./fake-bridge.js";
import { installDom } from "./test-environment.js";

await installDom();

vi.resetModules();
vi.useRealTimers();
vi.unstubAllGlobals();
localStorage.clear();
sessionStorage.clear();
for (const cookie of document.cookie.split(";")) {
  const name = cookie.split("=")[0].trim();
  if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
}
for (const name of document.documentElement.getAttributeNames()) document.documentElement.removeAttribute(name);
for (const part of [document.head, document.body]) {
  part.replaceChildren();
  for (const name of part.getAttributeNames()) part.removeAttribute(name);
}
// Properties a test set on the document or the navigator themselves (`fakeVisibility`, a clipboard).
for (const [owner, name] of [[document, "visibilityState"], [navigator, "clipboard"]] as const) {
  if (Object.prototype.hasOwnProperty.call(owner, name)) delete (owner as unknown as Record<string, unknown>)[name];
}
const bridgeGlobals = window as unknown as Record<string, unknown>;
delete bridgeGlobals.__KESTRUM_IPC__;
delete bridgeGlobals.__kestrumFake;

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
