// The widget window in the browser tests: the fake bridge with a shell stand-in that sizes the page
// like the desktop shell sizes the window per mode (before it answers) and emits "widget-mode".
import assert from "node:assert/strict";
import { fakeCalls, newContext, openWindow, runUntil } from "./harness.mjs";

export const SIZES = { dot: [64, 64], pill: [457, 80], panel: [547, 980], activity: [1153, 1088] };
export const T0 = Date.UTC(2025, 2, 7, 9, 30);

export const wave = Array.from({ length: 30 }, (_, i) => [0.2, 0.6, 0.9, 0.4, 1, 0.7][i % 6]);
export function session(over = {}) {
  return { state: "active", started_at_ms: T0 - 2400000, current_app: "Code", current_title: "widget.tsx", streak_sec: 1260, wave, pause: null, ...over };
}
export function status(over = {}) {
  return {
    paired: true, tracking: true, buffered: 0, buffered_ai: 0, auth_failed: false, today_sec: 11520, ai_today_sec: 0, today_productive_sec: 0,
    target_sec: 0, ai_active: false, connect_state: "idle", session: session(), icon_count: 0, os: "linux", screen_access: null,
    extension_active: false, extension_needs_key: false, browser_focused: false, extension_prompted: false, project_prompt: null, locale: null,
    ...over,
  };
}
export const runs = [
  { appName: "Chrome", urlHost: "mail.google.com", title: "Inbox", start: "2025-03-07T09:05:00Z", durationSec: 300, category: "email", verdict: "productive", reasonCode: "known" },
  { appName: "Code", urlHost: null, title: "widget.tsx", start: "2025-03-07T08:40:00Z", durationSec: 1500, category: "ai-assisted", verdict: "productive", reasonCode: "aiJudged:85", agents: [{ tool: "codex", projectName: "A" }, { tool: "codex", projectName: "A" }, { tool: "aider" }] },
  { appName: "Chrome", urlHost: "www.youtube.com", title: "Talk", start: "2025-03-07T09:00:00Z", durationSec: 240, category: "entertainment", verdict: "unproductive", reasonCode: "group:short-video-and-feeds", guess: true },
  { appName: "Chrome", urlHost: "gmail.com", title: "Mail", start: "2025-03-07T09:20:00Z", durationSec: 120, category: "email", verdict: "productive" },
  { appName: "Slack", start: "2025-03-07T09:25:00Z", durationSec: 60, category: "comms", verdict: "unproductive", projectName: "ops" },
];
export function detail(over = {}) {
  return {
    since: "2025-03-07T08:50:00Z", name: "Deep work", grade: "deep_work", trackedSec: 2700, aiSec: 900, idleSec: 120,
    split: { productive: 1800, unproductive: 600, neutral: 300 }, focusScore: 84, averageFocusScore: 79,
    current: { appName: "Code", urlHost: null, title: "old title", start: "2025-03-07T09:10:00Z", durationSec: 900, category: "coding", verdict: "productive", reasonCode: "remembered", aiAssisted: true, agents: [{ tool: "claude", projectName: "kestrum" }] },
    recent: runs,
    ...over,
  };
}

/**
 * A context with the given locale; the widget opens as "mini" at the dot's size, its clock standing
 * still at `clock` (default T0) until the test moves it.
 */
export async function openWidget(fx, { replies = {}, locale = "en-US", clock = T0, colorScheme = "light", reducedMotion, theme, before } = {}) {
  const start = replies.get_widget_mode?.mode ?? "dot";
  const [width, height] = SIZES[start] ?? SIZES.panel;
  const context = await newContext(fx.browser, fx.server.base, { locale, colorScheme, reducedMotion, viewport: { width, height } });
  const page = await openWindow(context, fx.server.base, {
    label: "mini",
    theme,
    clock,
    replies: { get_widget_mode: { mode: "dot", up: false }, get_status: status(), session_detail: detail(), ...replies },
    before: async (p) => {
      await p.exposeBinding("__kqResize", (_src, mode) => p.setViewportSize({ width: SIZES[mode][0], height: SIZES[mode][1] }));
      await p.addInitScript(() => {
        const real = window.__KESTRUM_IPC__;
        const fake = window.__kestrumFake;
        window.__KESTRUM_IPC__ = Object.freeze({
          label: real.label,
          listen: (event, handler) => real.listen(event, handler),
          invoke(cmd, args) {
            const answer = real.invoke(cmd, args);
            if (cmd !== "set_widget_mode") return answer;
            // The shell sizes the window and emits the event before its answer arrives (the page's
            // work is not done while the test's side sizes the window).
            return answer.then((value) =>
              window.__kqTrack(
                (async () => {
                  await window.__kqResize(args.mode in { dot: 1, pill: 1, panel: 1, activity: 1 } ? args.mode : "dot");
                  fake.emit("widget-mode", { mode: args.mode, up: value === "up" });
                  return value;
                })(),
              ),
            );
          },
        });
      });
      if (before) await before(p);
    },
  });
  page.context_ = context;
  return page;
}

/** The shell changes the mode itself (tray, second launch): it sizes the window, then emits the event. */
export async function shellMode(page, mode, up = false) {
  const [width, height] = SIZES[mode] ?? SIZES.panel;
  await page.setViewportSize({ width, height });
  await page.evaluate(([m, u]) => window.__kestrumFake.emit("widget-mode", { mode: m, up: u }), [mode, up]);
}

export const modeOf = (page) => page.getAttribute("[data-view=mini]", "data-mode");
export async function waitMode(page, mode) {
  await page.waitForSelector(`[data-view=mini][data-mode=${mode}]`);
}
/**
 * Runs the page's clock until the widget shows `mode`: leaving the panel waits for an animation frame
 * (or FRAME_WAIT_MS), a delayed answer for its time.
 */
export async function runToMode(page, mode) {
  const [width, height] = SIZES[mode];
  await runUntil(page, ([m, w, h]) => document.querySelector("[data-view=mini]")?.getAttribute("data-mode") === m && innerWidth === w && innerHeight === h, [mode, width, height]);
}
export const viewport = (page) => page.evaluate(() => [innerWidth, innerHeight]);
export const modeCalls = async (page) => (await fakeCalls(page, "set_widget_mode")).map((a) => a.mode);

/** Opens the panel from the dot through the pill. */
export async function openPanel(page) {
  await page.click(".dot");
  await waitMode(page, "pill");
  await page.click(".pill-face");
  await waitMode(page, "panel");
  await page.waitForSelector(".panel");
}

/** Replies that start the widget in the panel. */
export const PANEL = { get_widget_mode: { mode: "panel", up: false } };

/** Checks that nothing escaped or left the machine, and closes the widget's context. */
export async function done(page) {
  assert.deepEqual(page.pageErrors, []);
  assert.deepEqual(page.context_.offMachine, []);
  await page.context_.close();
}
export const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, " ").trim());
export const texts = (page, sel) => page.$$eval(sel, (l) => l.map((e) => e.textContent.replace(/\s+/g, " ").trim()));
/** Picks an option of the picker labelled `label`. */
export async function pick(page, label, option) {
  await page.click(`button[aria-label="${label}"]`);
  await page.click(`[role=option]:text-is("${option}")`);
}
export const setReply = (page, cmd, reply) => page.evaluate(([c, r]) => window.__kestrumFake.setReply(c, r), [cmd, reply]);
export const calls = async (page, cmd) => (await fakeCalls(page, cmd)).length;
