// @ts-check
// Named states of the agent for `npm run dev`: each scenario gives the replies that differ from the
// fake bridge's defaults (a paired device tracking a 40-minute session). Chosen by `?state=<name>`
// or the dev switch; the widget's starting mode by `?mode=dot|pill|panel` (and `&up=1`).

/**
 * @typedef {Record<string, any>} Replies
 * @typedef {{
 *   title: string,
 *   replies: (base: Replies, now: number) => Replies,
 *   live?: (fake: import("../bridge/fake-bridge.js").FakeBridge, base: Replies) => void,
 * }} Scenario
 * `live` changes the replies later, as the agent would (it runs only in the dev page and its test).
 */

/** @param {Replies} base @param {Record<string, any>} over */
const status = (base, over) => ({ ...base.get_status, ...over });
/** @param {Replies} base @param {Record<string, any>} over */
const session = (base, over) => ({ ...base.get_status.session, ...over });
/** @param {Replies} base @param {Record<string, any>} over */
const detail = (base, over) => ({ ...base.session_detail, ...over });

/** Every command that answers the whole Config answers this one (only the dismissal marks the prompt answered). @param {Record<string, any>} config */
function configAnswers(config) {
  return {
    get_config: config,
    set_privacy: config,
    set_tracking: config,
    set_autostart: config,
    set_chat_project_matching: config,
    start_session: config,
    dismiss_extension_prompt: { ...config, extension_prompted: true },
  };
}

/** A device without a token: nothing tracked, no session, the detail refused. @param {Replies} base @param {Record<string, any>} [over] */
function signedOut(base, over = {}) {
  return {
    ...configAnswers({ ...base.get_config, device_token: "", tracking: false }),
    get_status: status(base, {
      paired: false, tracking: false, today_sec: 0, ai_today_sec: 0, today_productive_sec: 0, target_sec: 0,
      session: session(base, { state: "off", started_at_ms: null, current_app: null, current_title: null, streak_sec: 0, wave: Array(30).fill(0) }),
      ...over,
    }),
    session_detail: { $error: "unpaired" },
  };
}

/** Tracking stopped for a reason: the Config and the session agree. @param {Replies} base @param {string} state @param {any} pause */
function halted(base, state, pause) {
  return {
    ...configAnswers({ ...base.get_config, tracking: false, pause }),
    get_status: status(base, { tracking: false, session: session(base, { state, pause, streak_sec: 0 }) }),
  };
}

/** The calls the user starts, all failing the way an unreachable service makes them fail. */
const failing = Object.fromEntries(
  [
    "set_tracking", "set_privacy", "set_autostart", "set_chat_project_matching", "pause_tracking", "stop_session",
    "start_session", "start_connect", "open_dashboard", "correct_activity", "answer_project_prompt", "install_update",
    "unpair", "open_extension_page", "show_main_window", "dismiss_extension_prompt",
  ].map((cmd) => [cmd, { $error: "offline" }]),
);

/** @type {Record<string, Scenario>} */
export const SCENARIOS = {
  tracking: { title: "Paired, tracking a session", replies: () => ({}) },
  "ai-working": {
    title: "An AI agent working in the terminal",
    replies: (base) => ({
      get_status: status(base, { ai_active: true, session: session(base, { current_app: "Terminal", current_title: "claude — kestrum" }) }),
      session_detail: detail(base, {
        current: { appName: "Terminal", urlHost: null, title: "claude", start: base.session_detail.since, durationSec: 600, category: "ai-assisted", verdict: "productive", reasonCode: "group:ai-assistants", agents: [{ tool: "claude", projectName: "kestrum" }, { tool: "claude", projectName: "kestrum" }], aiAssisted: true },
      }),
    }),
  },
  idle: { title: "Tracking, away from the keyboard", replies: (base) => ({ get_status: status(base, { session: session(base, { state: "idle", streak_sec: 0 }) }) }) },
  paused: {
    title: "Paused for 25 minutes",
    replies: (base, now) => halted(base, "paused", { reason: "timed", until: Math.floor(now / 1000) + 25 * 60, at: Math.floor(now / 1000) - 5 * 60 }),
  },
  "paused-untimed": {
    title: "Paused until resumed",
    replies: (base, now) => halted(base, "paused", { reason: "manual", until: null, at: Math.floor(now / 1000) - 600 }),
  },
  stopped: { title: "Session stopped", replies: (base, now) => halted(base, "stopped", { reason: "stopped", until: null, at: Math.floor(now / 1000) - 600 }) },
  "new-day": {
    title: "Start of the day: nothing tracked, no goal",
    replies: (base) => ({
      get_status: status(base, {
        today_sec: 0, ai_today_sec: 0, today_productive_sec: 0, target_sec: 0,
        session: session(base, { started_at_ms: Date.now() - 30000, streak_sec: 30, wave: [...Array(29).fill(0), 0.4] }),
      }),
      session_detail: { since: base.session_detail.since, trackedSec: 0, split: null, focusScore: null, averageFocusScore: null, current: null, recent: [] },
    }),
  },
  question: {
    title: "Questions asked: a project, an unsure run and a rule",
    replies: (base) => ({
      get_status: status(base, { project_prompt: { id: "prompt-1", name: "kestrum-ui" } }),
      session_detail: detail(base, {
        ask: { appName: "Firefox", urlHost: "news.ycombinator.com", title: "Show HN", start: base.session_detail.since, durationSec: 420, category: "browsing", verdict: "unproductive", reasonCode: "browserNoSite" },
        suggestion: { name: "Figma", agreeing: 3, corrections: 3, focus: "productive", match: { app: "Figma" }, key: "figma" },
      }),
    }),
  },
  "signed-out": { title: "Signed out (never paired)", replies: (base) => signedOut(base) },
  pairing: {
    title: "Signing in: after the sign-in button the pairing finishes within 4 seconds",
    replies: (base) => signedOut(base),
    live: (fake, base) => {
      // The host's pairing worker: "waiting" once the browser opened, then paired and "done".
      const watch = setInterval(() => {
        if (fake.callsOf("start_connect").length === 0) return;
        clearInterval(watch);
        fake.setReply("get_status", signedOut(base, { connect_state: "waiting" }).get_status);
        setTimeout(() => {
          for (const [cmd, reply] of Object.entries({ ...ready(base), session_detail: base.session_detail })) fake.setReply(cmd, reply);
        }, 4000);
      }, 250);
    },
  },
  expired: { title: "Signing in: the sign-in link expired", replies: (base) => signedOut(base, { connect_state: "expired" }) },
  paired: {
    title: "Just paired: all set, tracking not started",
    replies: (base) => {
      const r = ready(base);
      // The main window sees the token arrive once (All set); the widget opens its ready page.
      return { ...r, get_config: { $sequence: [{ ...r.get_config, device_token: "" }, r.get_config] } };
    },
  },
  "auth-failed": {
    title: "Signed out by the service (sign in again)",
    replies: (base) => ({ get_status: status(base, { auth_failed: true }), session_detail: { $error: "signed_out" } }),
  },
  extension: {
    title: "In the browser without the extension (the prompt opens after 2 minutes)",
    replies: (base) => ({ get_status: status(base, { browser_focused: true, session: session(base, { current_app: "Firefox", current_title: "Docs" }) }) }),
  },
  "extension-key": {
    title: "The extension lacks this computer's key (the prompt opens after 2 minutes)",
    replies: (base) => ({
      get_status: status(base, { browser_focused: true, extension_needs_key: true, session: session(base, { current_app: "Firefox", current_title: "Docs" }) }),
    }),
  },
  update: { title: "Update offered", replies: () => ({ check_update: "0.2.0" }) },
  "update-required": {
    title: "Update required, nothing to install here (store build)",
    replies: () => ({ update_required: true, check_update: null, distribution: "store" }),
  },
  failure: {
    title: "Everything fails: offline service, screen capture unavailable",
    replies: () => ({
      ...failing,
      session_detail: { $error: "offline" },
      capture_support: { screen: false, setup: "failed" },
      check_update: "0.2.0",
    }),
  },
  "load-error": { title: "The main window cannot load", replies: () => ({ get_config: { $error: "config.json: permission denied" } }) },
  loading: { title: "Nothing answers yet", replies: () => ({ get_config: { $never: true }, get_status: { $never: true }, session_detail: { $never: true } }) },
};

/** Paired and waiting for the first start (the shell's connect state "done"). @param {Replies} base */
function ready(base) {
  return {
    ...configAnswers({ ...base.get_config, tracking: false }),
    get_status: status(base, {
      tracking: false, connect_state: "done", today_sec: 0, ai_today_sec: 0, today_productive_sec: 0, target_sec: 0,
      session: session(base, { state: "off", started_at_ms: null, streak_sec: 0, wave: Array(30).fill(0) }),
    }),
  };
}

export const DEFAULT_SCENARIO = "tracking";

/**
 * Puts a scenario's replies over the fake's defaults and starts its later changes; false for an
 * unknown name (the fake then keeps its defaults).
 * @param {import("../bridge/fake-bridge.js").FakeBridge} fake @param {string} name @param {number} [now]
 */
export function applyScenario(fake, name, now = Date.now()) {
  if (!Object.prototype.hasOwnProperty.call(SCENARIOS, name)) return false;
  const base = { ...fake.replies };
  const s = SCENARIOS[name];
  for (const [cmd, reply] of Object.entries(s.replies(base, now))) fake.setReply(cmd, reply);
  s.live?.(fake, base);
  return true;
}
