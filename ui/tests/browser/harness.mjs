// Browser-test harness: Debian's chromium driven by playwright-core against the built pages, served
// from a loopback port with the content-security policy of the desktop shell. The fake desktop bridge
// is injected before any page script. Nothing leaves the machine: every other request fails (see
// CHROMIUM_ARGS).
// One server and one browser serve every test of the process; tests run side by side, each in
// contexts of its own (see `test`).
import { AsyncLocalStorage } from "node:async_hooks";
import { createHash } from "node:crypto";
import { readFileSync, existsSync, mkdirSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { availableParallelism } from "node:os";
import path from "node:path";
import { test as nodeTest } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { loadCommandTable } from "../../scripts/command-table.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, "../..");
export const distDir = path.resolve(process.env.KESTRUM_UI_DIST_DIR || path.join(uiDir, "dist"));
export const screenshotDir = path.join(path.dirname(distDir), "screenshots");

const CHROMIUM = process.env.KESTRUM_CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Nothing leaves the machine: every request that is not for a loopback address goes to a proxy on a
  // port nobody serves, and fails (loopback is never sent to a proxy). Requests are recorded, not
  // intercepted one by one, which would cost each page load a round trip per file (see `newContext`).
  "--proxy-server=http://127.0.0.1:9",
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** The policy the desktop shell sends with the entry page: 'self' plus the hashes of the inline scripts. */
export function pagePolicy(html) {
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)]
    .filter((m) => m[1].trim() !== "")
    .map((m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`);
  return `default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost; script-src 'self' ${hashes.join(" ")}`;
}

/** Serves the built pages; a path that names no file gets the entry page, as in the desktop shell. */
export async function startServer() {
  if (!existsSync(path.join(distDir, "index.html"))) throw new Error(`no built pages in ${distDir} (build kestrum_ui_dist first)`);
  const index = await readFile(path.join(distDir, "index.html"), "utf8");
  const policy = pagePolicy(index);
  const server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = path.resolve(distDir, "." + urlPath);
    let body = null;
    if (file.startsWith(distDir + path.sep)) body = await readFile(file).catch(() => null);
    if (body === null || urlPath === "/" || urlPath.endsWith(".html")) {
      res.writeHead(200, { "content-type": TYPES[".html"], "content-security-policy": policy, "cache-control": "no-store" });
      res.end(index);
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream", "cache-control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`no chromium at ${CHROMIUM} (scripts/install-deps installs Debian's chromium)`);
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: 60000 });
}

const fakeBridgeSource = readFileSync(path.join(uiDir, "src/bridge/fake-bridge.js"), "utf8").replace(/^export function installFakeBridge/m, "function installFakeBridge");
let commandTable = null;
/** The host's command table, read once: the fake bridge refuses what the host would refuse. */
export const hostCommandTable = () => (commandTable ??= loadCommandTable());

/** The running test's contexts and pages (see `test`). */
const running = new AsyncLocalStorage();

/** The calls of `page` the host would have refused so far, taken (a test that expects one takes it). */
export async function takeRefusals(page) {
  if (!page.isClosed()) await page.evaluate(() => 0).catch(() => {}); // the reports sent before it have arrived
  return page.refusals.splice(0);
}

/**
 * A browser context whose pages get the fake bridge first. Options: label, replies (per command),
 * theme (stored "kestrum-theme" value, null: none), and the context's locale, timezoneId, colorScheme,
 * reducedMotion (default "reduce").
 */
export async function newContext(browser, base, options = {}) {
  const context = await browser.newContext({
    locale: options.locale ?? "en-US",
    timezoneId: options.timezoneId ?? "UTC",
    colorScheme: options.colorScheme ?? "light",
    // No endless animations: each of their frames costs the machine a paint.
    reducedMotion: options.reducedMotion ?? "reduce",
    viewport: options.viewport ?? { width: 420, height: 620 },
    serviceWorkers: "block",
  });
  running.getStore()?.contexts.add(context);
  const offMachine = [];
  context.on("request", (request) => {
    const url = request.url();
    if (!(url.startsWith(base + "/") || url === base || /^(data|blob):/.test(url))) offMachine.push(url);
  });
  context.offMachine = offMachine;
  return context;
}

/** Opens the entry page in a new page of `context` as the window `label`. */
export async function openWindow(context, base, { label = "main", replies = {}, theme, before, waitForView = true, waitUntil = "load" } = {}) {
  const page = await context.newPage();
  page.pageErrors = [];
  page.on("pageerror", (e) => page.pageErrors.push(e));
  page.requested = [];
  page.on("request", (r) => page.requested.push(new URL(r.url()).pathname));
  page.refusals = [];
  running.getStore()?.pages.add(page);
  await page.exposeBinding("__kqRefused", (_src, refusal) => page.refusals.push(refusal));
  const fakeConfig = JSON.stringify({ label, replies, table: hostCommandTable() });
  await page.addInitScript({ content: `${fakeBridgeSource}\ninstallFakeBridge(window, ${fakeConfig}).onRefusal = (r) => window.__kqRefused(r);` });
  if (theme !== undefined) {
    await page.addInitScript({
      content: `try { if (!sessionStorage.getItem("kq-test-seeded")) { sessionStorage.setItem("kq-test-seeded", "1"); ${
        theme === null ? `localStorage.removeItem("kestrum-theme");` : `localStorage.setItem("kestrum-theme", ${JSON.stringify(theme)});`
      } } } catch (e) {}`,
    });
  }
  if (before) await before(page);
  await page.goto(base + "/index.html", { waitUntil });
  if (waitForView) await page.waitForSelector("[data-view]");
  return page;
}

export function fakeCalls(page, cmd) {
  return page.evaluate((c) => window.__kestrumFake.callsOf(c).map((x) => x.args), cmd);
}

export function themeOf(page) {
  return page.evaluate(() => [document.documentElement.getAttribute("data-theme"), document.documentElement.style.colorScheme]);
}

export function ensureScreenshotDir() {
  mkdirSync(screenshotDir, { recursive: true });
  return screenshotDir;
}

/** The server and the browser of the process, started before its first test and closed after its last. */
const fx = { server: null, browser: null };
let fixtureHooked = false;

/** Registers the start and the end of the process's server and browser (once, whoever asks first). */
export function browserFixture(before, after) {
  if (fixtureHooked) return fx;
  fixtureHooked = true;
  before(async () => {
    hostCommandTable();
    fx.server = await startServer();
    fx.browser = await launchBrowser();
  });
  after(async () => {
    await fx.browser?.close();
    await fx.server?.close();
  });
  return fx;
}

/**
 * How many tests run at once in the process: KESTRUM_UI_BROWSER_JOBS, else the cores this process may
 * use. A test waits for the page most of its time, so a few at once keep the cores busy.
 */
export const browserJobs = Number(process.env.KESTRUM_UI_BROWSER_JOBS) || Math.max(2, availableParallelism());
const queue = [];
let busy = 0;
async function slot() {
  if (busy < browserJobs) busy++;
  else await new Promise((resolve) => queue.push(resolve));
  return () => {
    const next = queue.shift();
    if (next) next();
    else busy--;
  };
}

/**
 * node:test's `test` for the browser suites: at most `browserJobs` run at once (a suite that runs its
 * tests side by side: `describe(name, { concurrency: true }, ...)`). A test fails when one of its
 * pages made a call the host would refuse and the test did not take it; the contexts it left open are
 * closed after it.
 */
export function test(name, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  return nodeTest(name, options, async (t) => {
    const release = await slot();
    const scope = { contexts: new Set(), pages: new Set() };
    try {
      await running.run(scope, () => fn(t));
      const refused = [];
      for (const page of scope.pages) refused.push(...(await takeRefusals(page)));
      if (refused.length > 0) {
        throw new Error(`the host would refuse these calls:\n${refused.map((r) => `  ${r.cmd} ${JSON.stringify(r.args)}: ${r.message}`).join("\n")}`);
      }
    } finally {
      await Promise.all([...scope.contexts].map((c) => c.close().catch(() => {})));
      release();
    }
  });
}

/**
 * Stops the page's clock a moment ahead of its time (again should that moment pass on the way there):
 * from then on its timers fire only when the test moves the clock (`runFor`, `fastForward`), so a slow
 * machine sees no more polls and no earlier answers than the test moved. The page loads with the clock
 * running (its first render waits on timers).
 */
export async function pauseSoon(page) {
  for (let i = 0; ; i++) {
    try {
      return await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    } catch (e) {
      if (i === 2 || !/the past/.test(String(e))) throw e;
    }
  }
}

/** Lets the page run every task queued so far (two turns of its event loop; not a timer the fake clock holds). */
export function settle(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const ch = new MessageChannel();
        let turns = 0;
        ch.port1.onmessage = () => (++turns < 2 ? ch.port2.postMessage(0) : resolve());
        ch.port2.postMessage(0);
      }),
  );
}
