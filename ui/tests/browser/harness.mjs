// Browser-test harness: Debian's chromium driven by playwright-core against the built pages, served
// from a loopback port with the content-security policy of the desktop shell. The fake desktop bridge
// is injected before any page script. Nothing leaves the machine: every other request fails (see
// CHROMIUM_ARGS).
// One server and one browser serve every test of the process; tests run side by side, each in
// contexts of its own (see `test`).
// No step depends on how fast the machine is: a page runs on a clock that stands still unless the test
// moves it (`clock` of `openWindow`), and after each move, and before each look at the fake bridge's
// calls, the test waits until the page has done everything that move set off (`settle`). Every wait
// gives up only after WAIT_MS, sized for a machine kept busy by other work.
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

/**
 * How much longer than usual the machine may take: KESTRUM_TEST_TIME_SCALE (default 1), raised by a CI
 * whose machine is slower still. It scales every wait of the suite.
 */
export const TIME_SCALE = Number(process.env.KESTRUM_TEST_TIME_SCALE) > 0 ? Number(process.env.KESTRUM_TEST_TIME_SCALE) : 1;
/**
 * The longest a single wait (a page load, a selector, a condition, an action's checks) may take before
 * the test fails. A wait ends as soon as its condition holds, so a passing test pays nothing for the
 * margin; two cores shared with work of a higher priority take 20 to 30 times as long as idle ones.
 */
export const WAIT_MS = Math.round(120000 * TIME_SCALE);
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
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: WAIT_MS });
}

const fakeBridgeSource = readFileSync(path.join(uiDir, "src/bridge/fake-bridge.js"), "utf8").replace(/^export function installFakeBridge/m, "function installFakeBridge");
let commandTable = null;
/** The host's command table, read once: the fake bridge refuses what the host would refuse. */
export const hostCommandTable = () => (commandTable ??= loadCommandTable());

/** The running test's contexts and pages (see `test`). */
const running = new AsyncLocalStorage();

/** The calls of `page` the host would have refused so far, taken (a test that expects one takes it). */
export async function takeRefusals(page) {
  // The page's queued work is done, and the reports sent before have arrived.
  if (!page.isClosed()) await settle(page).catch(() => {});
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
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  running.getStore()?.contexts.add(context);
  const offMachine = [];
  context.on("request", (request) => {
    const url = request.url();
    if (!(url.startsWith(base + "/") || url === base || /^(data|blob):/.test(url))) offMachine.push(url);
  });
  context.offMachine = offMachine;
  return context;
}

/**
 * Init script: counts the page's work that is queued but not done, so that `settle` can wait for it.
 * React runs its renders and effects as messages of a MessageChannel (its scheduler's tasks); each
 * message posted and not yet delivered counts, and so does each promise handed to `__kqTrack` (a call
 * that waits on the test's side, such as a binding). Timers do not count: under the paused clock they
 * wait for the test.
 */
function countPendingWork() {
  let pending = 0;
  const Channel = window.MessageChannel;
  function CountedChannel() {
    const channel = new Channel();
    for (const [from, to] of [[channel.port1, channel.port2], [channel.port2, channel.port1]]) {
      const post = from.postMessage;
      from.postMessage = function (...args) {
        pending++;
        return post.apply(this, args);
      };
      // Added before any handler of the page, so it runs first for each message.
      to.addEventListener("message", () => pending--);
    }
    return channel;
  }
  CountedChannel.prototype = Channel.prototype;
  window.MessageChannel = CountedChannel;
  window.__kqTrack = (promise) => {
    pending++;
    const done = () => pending--;
    Promise.resolve(promise).then(done, done);
    return promise;
  };
  window.__kqQuiet = () => pending === 0;
}

/**
 * React shows content that replaces a Suspense fallback (the view's chunk) at most this long after the
 * fallback, on a timer: under a paused clock the test runs it (see `openWindow`).
 */
const SUSPENSE_REVEAL_MS = 300;

/**
 * Opens the entry page in a new page of `context` as the window `label`.
 * `clock` (a time in ms): the page's clock starts at that time and stands still from the page's first
 * script on; only the test moves it (`runFor`, `fastForward`, `runUntil`). The view then shows
 * SUSPENSE_REVEAL_MS later on the page's clock, however long the machine took to load it.
 * Without `clock` the page runs on the real time.
 */
export async function openWindow(context, base, { label = "main", replies = {}, theme, clock, before, waitForView = true, waitUntil = "load" } = {}) {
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
  await page.addInitScript(countPendingWork);
  if (clock !== undefined) await stillClock(page, clock);
  if (theme !== undefined) {
    await page.addInitScript({
      content: `try { if (!sessionStorage.getItem("kq-test-seeded")) { sessionStorage.setItem("kq-test-seeded", "1"); ${
        theme === null ? `localStorage.removeItem("kestrum-theme");` : `localStorage.setItem("kestrum-theme", ${JSON.stringify(theme)});`
      } } } catch (e) {}`,
    });
  }
  if (before) await before(page);
  await page.goto(base + "/index.html", { waitUntil });
  if (clock !== undefined && waitForView) await revealView(page);
  if (waitForView) await page.waitForSelector("[data-view]");
  return page;
}

/** Installs the page's clock at `time`, standing still from the next document's first script on. */
export async function stillClock(page, time) {
  // The clock runs from its install to the pause, which must lie ahead of it however slow the machine:
  // it is installed an hour early (nothing of the page runs before the pause).
  await page.clock.install({ time: time - 3600000 });
  await page.clock.pauseAt(time);
}

/**
 * After a load under a paused clock: lets the first render (the Suspense fallback) happen, then runs
 * the clock by SUSPENSE_REVEAL_MS, which shows the view whether its chunk came before or comes after.
 */
export async function revealView(page) {
  await settle(page);
  await runFor(page, SUSPENSE_REVEAL_MS);
}

/**
 * Loads the page again (at `url`, else its own) under its paused clock: the new document's clock starts
 * where the old one stood.
 */
export async function reloadStill(page, url) {
  if (url === undefined) await page.reload();
  else await page.goto(url);
  await revealView(page);
  await page.waitForSelector("[data-view]");
}

/** The arguments of each call of `cmd` so far, once the page has done the work queued (see `settle`). */
export async function fakeCalls(page, cmd) {
  await settle(page);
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
 * Waits until the page has done all the work queued so far and the work that work queued in turn:
 * replies taken, renders committed, effects run. What waits for the page's clock (timers, answers
 * delayed by `$delayMs`, animation frames under the clock) is left for the test to run.
 */
export function settle(page) {
  return page.waitForFunction(() => window.__kqQuiet === undefined || window.__kqQuiet(), undefined, { polling: 10 });
}

/** Moves the page's clock by `ms`, running the timers due on the way, and waits for what they set off. */
export async function runFor(page, ms) {
  await page.clock.runFor(ms);
  await settle(page);
}

/** Jumps the page's clock by `ms` (each timer due on the way fires once) and waits for what that set off. */
export async function fastForward(page, ms) {
  await page.clock.fastForward(ms);
  await settle(page);
}

/**
 * Moves the page's clock in steps of `stepMs`, waiting after each for what it set off, until
 * `predicate(arg)` holds in the page (at most `limitMs` of the page's time). The page's time at the end
 * depends only on what the page does, not on how fast the machine is.
 */
export async function runUntil(page, predicate, arg, { stepMs = 20, limitMs = 60000 } = {}) {
  await settle(page);
  for (let ran = 0; !(await page.evaluate(predicate, arg)); ran += stepMs) {
    if (ran >= limitMs) throw new Error(`runUntil: ${predicate} still false after ${limitMs} ms of the page's clock`);
    await runFor(page, stepMs);
  }
}
