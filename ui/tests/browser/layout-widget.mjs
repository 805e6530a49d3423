// The layout check over the widget: every mode, every panel page, the pickers open, the questions,
// the failure alert and the setup pages, at the window sizes the shell sets. The states form one
// table of scenarios (one page load each, then the user's steps); three test files each walk a part.
import assert from "node:assert/strict";
import path from "node:path";
import { ensureScreenshotDir } from "./harness.mjs";
import { measureState, queryReplies, reload, shotLocales, summarize } from "./layout-check.mjs";
import { SIZES, T0, detail, openWidget, session, shellMode, status, waitMode } from "./widget-fixture.mjs";

// The status poll runs every 2 s in the pill and the panel (5 s in the dot).
const POLL_MS = 2000;
const click = (selector, then) => async (p) => {
  await p.click(selector);
  if (then) await p.waitForSelector(then);
};
const mode = (m, up = false) => async (p) => {
  await shellMode(p, m, up);
  await waitMode(p, m);
};
const escape = (p) => p.keyboard.press("Escape");

const ask = { appName: "Chrome", urlHost: "www.youtube.com", title: "Talk", start: "2025-03-07T09:00:00Z", durationSec: 60 };
const suggestion = { name: "Figma", agreeing: 2, corrections: 3, focus: "distraction", match: { app: "Figma" }, key: "s-1" };
const paused = status({ tracking: false, session: session({ state: "paused", pause: { reason: "15min", until: Math.floor(T0 / 1000) + 900, at: 0 } }) });
const signedOut = status({ paired: false, session: null });
const ready = status({ connect_state: "done", session: session({ state: "idle" }) });
const prompting = (needsKey) => status({ browser_focused: true, extension_needs_key: needsKey, session: session({ current_app: "Firefox" }) });

// Each scenario: the test file that walks it (part), the replies of its page load (the mode it starts
// in) and its steps; each step is a state: what the user does to reach it, and the status whose locale
// the walk changes.
export const WIDGET_SCENARIOS = [
  {
    name: "tracking",
    part: "a",
    replies: { get_status: status({ ai_active: true }), check_update: "1.2.3" },
    steps: [
      { state: "dot" },
      { state: "pill", act: mode("pill") },
      { state: "panel", act: mode("panel"), then: ".score-num" },
      { state: "category-picker", act: click(".run-card .chips .picker:nth-child(1) > button", "[role=listbox]") },
      { state: "verdict-picker", act: async (p) => (await escape(p), click(".run-card .chips .picker:nth-child(2) > button", "[role=listbox]")(p)) },
      { state: "scope-picker", act: async (p) => (await escape(p), click(".scope-picker > button", "[role=listbox]")(p)) },
      { state: "pause-picker", act: async (p) => (await escape(p), click(".panel-foot .picker > button", "[role=listbox]")(p)) },
      { state: "recent", act: async (p) => (await escape(p), click(".section-head .link", ".recent-list .run-row")(p)) },
      { state: "recent-app-filter", act: click(".app-filter > button", "[role=listbox]") },
      { state: "settings", act: async (p) => (await escape(p), click(".head-btn[aria-pressed]", ".settings-panel .version")(p)) },
      { state: "settings-logout-armed", act: click(".row.danger", ".row.danger.armed") },
    ],
  },
  {
    name: "questions",
    part: "b",
    replies: { get_widget_mode: { mode: "pill", up: false }, get_status: status({ project_prompt: { id: "p", name: "kestrum-desktop-agent" } }), session_detail: detail({ ask, suggestion }) },
    steps: [
      { state: "pill-question", then: ".question.q-pill" },
      { state: "panel-questions", act: mode("panel"), then: ".question.project" },
    ],
  },
  {
    name: "paused",
    part: "b",
    replies: { get_widget_mode: { mode: "pill", up: false }, get_status: paused, stop_session: { $error: "refused" } },
    status: paused,
    steps: [
      { state: "pill-paused" },
      { state: "panel-paused", act: mode("panel"), then: ".score-num" },
      { state: "panel-alert", act: click(".panel-foot .btn.dark", ".widget-alert") },
      { state: "pill-alert", act: mode("pill") },
      {
        state: "panel-detail-error",
        act: async (p) => {
          await mode("panel")(p);
          await p.evaluate(() => window.__kestrumFake.setReply("session_detail", { $error: "offline" }));
          await p.clock.runFor(15000);
          await p.waitForSelector(".detail-error");
        },
      },
    ],
  },
  {
    name: "stopped",
    part: "b",
    replies: { get_widget_mode: { mode: "panel", up: false }, get_status: status({ tracking: false, session: null }), session_detail: detail({ recent: [], current: null, split: null, focusScore: null, averageFocusScore: null, name: null, grade: null }) },
    status: status({ tracking: false, session: null }),
    steps: [{ state: "panel-stopped", then: ".panel-foot" }],
  },
  {
    name: "signed-out",
    part: "c",
    replies: { get_status: signedOut, start_connect: { $error: "offline" } },
    status: signedOut,
    steps: [
      { state: "dot-signed-out", then: ".dot.warn" },
      { state: "pill-signed-out", act: mode("pill") },
      { state: "signin", act: mode("panel"), then: ".signin" },
      { state: "signin-failed", act: click(".signin .cta", ".setup-alert") },
    ],
  },
  {
    name: "ready",
    part: "c",
    replies: { get_status: ready },
    status: ready,
    steps: [
      { state: "ready", then: "section.panel.ready" },
      { state: "pill-ready", act: mode("pill") },
    ],
  },
  {
    name: "extension",
    part: "c",
    replies: { get_widget_mode: { mode: "panel", up: false }, get_status: prompting(true) },
    status: prompting(true),
    steps: [
      {
        state: "extension-key",
        act: async (p) => {
          await p.waitForSelector(".score-num");
          await p.clock.fastForward(121000);
        },
        then: ".setup-body",
      },
      { state: "extension-site", status: prompting(false) },
    ],
  },
  {
    name: "up",
    part: "b",
    replies: { get_widget_mode: { mode: "panel", up: true } },
    steps: [
      { state: "panel-up", then: ".score-num" },
      { state: "category-picker-up", act: click(".run-card .chips .picker:nth-child(1) > button", "[role=listbox]") },
    ],
  },
  {
    // Before the detail arrives (the score's placeholder), and a command that fails: the alert in the pill
    // beside the placeholder and the widest focus band, and heading the panel below the pill.
    name: "failed",
    part: "c",
    replies: { get_widget_mode: { mode: "panel", up: false }, session_detail: { $never: true }, stop_session: { $error: "refused" } },
    steps: [
      { state: "panel-loading", then: ".score-num.faded" },
      { state: "panel-loading-alert", act: click(".panel-foot .btn.dark", ".widget-alert") },
      { state: "pill-loading-alert", act: mode("pill") },
    ],
  },
  {
    name: "failed-up",
    part: "b",
    replies: { get_widget_mode: { mode: "panel", up: true }, session_detail: { $never: true }, stop_session: { $error: "refused" } },
    steps: [{ state: "panel-up-alert", act: click(".panel-foot .btn.dark", ".widget-alert") }],
  },
  {
    name: "setup",
    part: "c",
    replies: { get_widget_mode: { mode: "panel", up: false }, capture_support: { screen: false, setup: "failed" }, update_required: true },
    steps: [{ state: "settings-setup", act: click(".head-btn[aria-pressed]", "[data-section=setup]") }],
  },
];

/** Walks the scenarios on one widget page and asserts that no state shows a layout fault. */
export async function walkWidget(fx, part) {
  const scenarios = WIDGET_SCENARIOS.filter((s) => s.part === part);
  const shots = shotLocales();
  const dir = shots.size ? ensureScreenshotDir() : null;
  const page = await openWidget(fx, {
    clock: T0,
    before: async (p) => {
      await p.addInitScript(queryReplies);
      await p.emulateMedia({ reducedMotion: "reduce" });
    },
  });
  const problems = [];
  for (const sc of scenarios) {
    const replies = { get_widget_mode: { mode: "dot", up: false }, get_status: status(), session_detail: detail(), ...sc.replies };
    const [w, h] = SIZES[replies.get_widget_mode.mode];
    await page.setViewportSize({ width: w, height: h });
    await reload(page, fx.server.base, replies);
    for (const step of sc.steps) {
      if (step.act) await step.act(page);
      if (step.then) await page.waitForSelector(step.then);
      const shot = async (locale, theme) => {
        if (shots.has(locale)) await page.screenshot({ path: path.join(dir, `layout-widget-${step.state}-${locale}-${theme}.png`), omitBackground: true });
      };
      // The pointer rests on the widget, so the pill stays while the walk runs its clock.
      const rest = (p) => p.evaluate(() => document.querySelector(".widget:not(.widget-dot)")?.dispatchEvent(new PointerEvent("pointerover", { bubbles: true })));
      const shown = step.status ?? sc.status ?? replies.get_status;
      problems.push(...(await measureState(page, { where: `widget ${step.state}`, status: shown, pollMs: POLL_MS, shot, before: rest })));
    }
    assert.deepEqual(page.pageErrors, [], sc.name);
  }
  assert.deepEqual(page.context_.offMachine, []);
  await page.context_.close();
  const found = summarize(problems);
  assert.deepEqual(found, [], found.join("\n"));
}
