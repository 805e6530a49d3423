// The unit tests' environment: jsdom, set up by the first setup file of each worker rather than while
// the worker starts. Vitest gives a worker a fixed minute to start, and loading jsdom is most of that
// start; on two cores that work of a higher priority keeps busy it takes longer than the minute,
// while a setup file may take as long as the tests' own time limit allows.
import type { Environment } from "vitest/runtime";

type DomTeardown = (global: typeof globalThis) => void | Promise<void>;

const key = "__kestrumDomTeardown";

// Sets jsdom up as the global window once per worker (the files of a worker share it).
export async function installDom(): Promise<void> {
  const global = globalThis as unknown as Record<string, unknown>;
  if (global[key]) return;
  const { builtinEnvironments } = await import("vitest/runtime");
  const { teardown } = await builtinEnvironments.jsdom.setup(globalThis, {});
  global[key] = teardown;
}

export default {
  name: "jsdom-on-first-file",
  // Modules are transformed for the browser, as with Vitest's own jsdom environment.
  viteEnvironment: "client",
  setup() {
    return {
      async teardown(global) {
        const teardown = (global as unknown as Record<string, unknown>)[key] as DomTeardown | undefined;
        delete (global as unknown as Record<string, unknown>)[key];
        await teardown?.(global);
      },
    };
  },
} satisfies Environment;
