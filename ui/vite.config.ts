/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { commandTablePath, loadCommandTable } from "./scripts/command-table.mjs";

// Output names of the font files: "<family>-latin-var-<hash>.woff2" for the variable faces.
function assetName(name: string | undefined): string {
  const base = (name ?? "asset").replace(/\.[^.]+$/, "");
  const font = /^(.*)-latin-wght-normal$/.exec(base);
  if (font) return `assets/${font[1]}-latin-var-[hash][extname]`;
  const italic = /^(.*)-latin-400-italic$/.exec(base);
  if (italic) return `assets/${italic[1]}-italic-latin-[hash][extname]`;
  return "assets/[name]-[hash][extname]";
}

// The longest a unit test, a hook or a wait of one may take: two cores shared with work of a higher
// priority run the tests 20 to 30 times slower than idle ones, and KESTRUM_TEST_TIME_SCALE (default 1)
// raises it further. A test that passes ends at once, so the margin costs nothing.
const timeScale = Number(process.env.KESTRUM_TEST_TIME_SCALE) > 0 ? Number(process.env.KESTRUM_TEST_TIME_SCALE) : 1;
const unitWaitMs = Math.round(60000 * timeScale);

// `npm run dev` (mode "fake"): put the fake desktop bridge in place before the entry module runs, with
// the host's command table as the module "virtual:kestrum-command-table".
function fakeBridge(enabled: boolean): Plugin {
  const id = "virtual:kestrum-command-table";
  let file = "";
  return {
    name: "kestrum-fake-bridge",
    apply: "serve",
    configResolved() {
      if (!enabled) return;
      file = commandTablePath();
      loadCommandTable(file); // no table: the server does not start, and says why
    },
    resolveId(source) {
      return enabled && source === id ? "\0" + id : null;
    },
    load(resolved) {
      if (resolved !== "\0" + id) return null;
      this.addWatchFile(file);
      return `export default ${JSON.stringify(loadCommandTable(file))};`;
    },
    transformIndexHtml() {
      if (!enabled) return [];
      return [{ tag: "script", attrs: { type: "module", src: "/src/dev/install-fake-bridge.js" }, injectTo: "head-prepend" }];
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: [react(), fakeBridge(mode === "fake")],
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: { assetFileNames: (info) => assetName(info.names?.[0]) },
    },
  },
  test: {
    // jsdom, set up by the setup file (see test-environment.ts).
    environment: "./src/bridge/test-environment.ts",
    // One jsdom window per worker, not per file (the setup file gives each file a clean one).
    isolate: false,
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    globalSetup: ["src/bridge/test-table.ts"],
    setupFiles: ["src/bridge/test-setup.ts"],
    testTimeout: unitWaitMs,
    hookTimeout: unitWaitMs,
    env: { TZ: "UTC", KESTRUM_TEST_WAIT_MS: String(unitWaitMs) },
  },
}));
