// @ts-check
// A stand-in for the desktop bridge `window.__KESTRUM_IPC__`, for tests and for looking at pages in a
// plain browser (`npm run dev`). Browser tests inject this function's text before any page script, so
// it must stay one self-contained function with no imports.
//
// With a command table (the host's, written by the build: `commands` with their argument keys and
// `granted`, the access table) a call is first checked the way the host checks it and refused with
// the host's own text; a refusal is recorded in `refusals` (and handed to `onRefusal`), so that the
// test suites can fail on any refusal a test did not expect. Only a call that passes gets its reply.
//
// A reply is one of:
//   a JSON value                          -> the call resolves with it
//   { $error: "text" }                    -> the call rejects with Error("text")
//   { $never: true }                      -> the call never settles
//   { $delayMs: n, $value: v } / { $delayMs: n, $error: "text" }  -> settles after n ms (page timers)
//   { $sequence: [reply, ...] }           -> the n-th call takes the n-th entry (the last one repeats)
// A command with no reply rejects with "unknown command <name>" without a table, and with a table
// (the host has it, the fake does not answer it) with "fake bridge: no reply for <name>", recorded as
// a refusal too.

/**
 * @typedef {{ commands: { name: string, args: string[], async?: boolean }[], granted: string[] }} CommandTable
 * @typedef {{ cmd: string, args: any, message: string }} Refusal
 */

/**
 * @param {any} win the window (or any object) that receives `__KESTRUM_IPC__` and `__kestrumFake`
 * @param {{ label?: string, replies?: Record<string, any>, table?: CommandTable | null }} [config]
 */
export function installFakeBridge(win, config) {
  const cfg = config || {};
  const now = () => Date.now();
  const at = now();
  const iso = (/** @type {number} */ ms) => new Date(ms).toISOString();
  const min = 60000;

  // The device as a paired, tracking desktop sees it: a session of 40 minutes in the editor.
  const configReply = {
    server_url: "https://app.kestrum.example", device_token: "fake-token", tracking: true, screenshots: true,
    ocr: true, privacy_v2: true, listener_key: "fake-listener-key", autostart: true, widget_pos: null,
    pause: null, confirm_pending: false, extension_prompted: false, auto_update: true,
    pending_pause_change: null, chat_project_matching: false,
  };
  const started = at - 40 * min;
  const runs = [
    { appName: "Code", urlHost: null, title: "main.cpp", start: iso(started), durationSec: 1260, category: "ai-assisted", verdict: "productive", reasonCode: "aiJudged:85", agents: [{ tool: "claude", projectName: "kestrum" }], aiAssisted: true },
    { appName: "Firefox", urlHost: "mail.google.com", title: "Inbox (3)", start: iso(started + 21 * min), durationSec: 300, category: "email", verdict: "productive", reasonCode: "known" },
    { appName: "Firefox", urlHost: "www.youtube.com", title: "Conference talk", start: iso(started + 26 * min), durationSec: 240, category: "entertainment", verdict: "unproductive", reasonCode: "group:short-video-and-feeds", guess: true },
    { appName: "Slack", urlHost: null, title: "#team", start: iso(started + 30 * min), durationSec: 180, category: "comms", verdict: "productive", reasonCode: "defaultWork", projectName: "kestrum" },
    { appName: "Code", urlHost: null, title: "main.cpp", start: iso(started + 33 * min), durationSec: 420, category: "coding", verdict: "productive", reasonCode: "remembered" },
  ];
  /** @type {Record<string, any>} */
  const replies = {
    track: null,
    unpair: { ...configReply, device_token: "", tracking: false },
    get_config: configReply,
    get_status: {
      paired: true, tracking: true, buffered: 0, buffered_ai: 0, auth_failed: false,
      today_sec: 11520, ai_today_sec: 3300, today_productive_sec: 9000, target_sec: 21600,
      ai_active: false, connect_state: "idle",
      session: {
        state: "active", started_at_ms: started, current_app: "Code", current_title: "main.cpp",
        streak_sec: 1260, wave: Array.from({ length: 30 }, (_, i) => ((i * 7) % 10) / 10), pause: null,
      },
      icon_count: 0, os: "linux", screen_access: null, extension_active: false, extension_needs_key: false,
      browser_focused: false, extension_prompted: false, project_prompt: null, locale: null,
    },
    set_privacy: configReply,
    set_tracking: configReply,
    stop_session: { ...configReply, tracking: false, pause: { reason: "stopped", until: null, at: Math.floor(at / 1000) } },
    check_update: null,
    distribution: "direct",
    start_session: configReply,
    get_app_icons: {},
    start_connect: null,
    set_autostart: configReply,
    set_ui_locale: null,
    pause_tracking: { ...configReply, tracking: false, pause: { reason: "timed", until: Math.floor(at / 1000) + 1800, at: Math.floor(at / 1000) } },
    session_detail: {
      since: iso(started), name: "Deep work", grade: "deep_work", trackedSec: 2400, aiSec: 1260, idleSec: 60,
      split: { productive: 2160, unproductive: 240, neutral: 0 }, focusScore: 84, averageFocusScore: 79,
      current: runs[4], recent: runs,
    },
    open_dashboard: null,
    install_update: null,
    get_widget_mode: { mode: "pill", up: false },
    report_ui_error: null,
    set_widget_mode: "down",
    update_required: false,
    capture_support: { screen: true, setup: "not_needed" },
    correct_activity: null,
    show_main_window: null,
    open_extension_page: null,
    set_widget_expanded: null,
    answer_project_prompt: "accepted",
    request_screen_access: null,
    install_gnome_extension: { $error: "only needed on Linux" },
    dismiss_extension_prompt: { ...configReply, extension_prompted: true },
    set_chat_project_matching: configReply,
    "plugin:app|version": "0.1.0",
    "plugin:window|start_dragging": null,
    ...(cfg.replies || {}),
  };

  /** @type {Map<string, string[]> | null} */
  const commands = cfg.table ? new Map(cfg.table.commands.map((c) => [c.name, c.args])) : null;
  const granted = new Set(cfg.table ? cfg.table.granted : []);

  /** @type {{ cmd: string, args: any, at: number }[]} */
  const calls = [];
  /** @type {Refusal[]} */
  const refusals = [];
  /** @type {Map<string, Set<(payload: any) => void>>} */
  const listeners = new Map();
  /** @type {Record<string, number>} */
  const counts = {};
  const has = (/** @type {object} */ o, /** @type {string} */ k) => Object.prototype.hasOwnProperty.call(o, k);

  /** @param {any} r */
  function settle(r) {
    if (r !== null && typeof r === "object" && !Array.isArray(r)) {
      if (r.$never) return new Promise(() => {});
      if (typeof r.$delayMs === "number") {
        return new Promise((resolve, reject) => {
          setTimeout(() => ("$error" in r ? reject(new Error(String(r.$error))) : resolve(clone(r.$value))), r.$delayMs);
        });
      }
      if ("$error" in r) return Promise.reject(new Error(String(r.$error)));
    }
    return Promise.resolve(clone(r));
  }
  /** @param {any} v */
  function clone(v) {
    return v === undefined ? null : JSON.parse(JSON.stringify(v));
  }
  /** How the host names a JSON value it did not expect. @param {any} v */
  function describe(v) {
    if (v === null) return "null";
    if (typeof v === "boolean") return "boolean `" + v + "`";
    if (typeof v === "number") return Number.isInteger(v) ? "integer `" + JSON.stringify(v) + "`" : "floating point `" + JSON.stringify(v) + "`";
    if (typeof v === "string") return "string";
    return Array.isArray(v) ? "sequence" : "map";
  }
  /**
   * The host's checks of a call, in its order; gives the refusal text or null.
   * @param {string} cmd @param {any} args the arguments as they travel (parsed JSON)
   */
  function check(cmd, args) {
    if (args !== null && (typeof args !== "object" || Array.isArray(args))) {
      return "command " + cmd + ": arguments must be a map, found " + describe(args);
    }
    if (!commands) return null;
    const keys = commands.get(cmd);
    if (cmd.startsWith("plugin:")) {
      if (!granted.has(cmd)) return "Command " + cmd + " not allowed by ACL";
      if (!keys) return "command " + cmd + " is not available on this platform";
    } else if (!keys) {
      return "unknown command " + cmd;
    }
    for (const key of Object.keys(args || {})) {
      if (!keys.includes(key)) return "command " + cmd + ": unexpected argument \"" + key + "\"";
    }
    return null;
  }
  /** @param {string} cmd @param {any} args @param {string} message */
  function refuse(cmd, args, message) {
    const refusal = { cmd, args, message };
    refusals.push(refusal);
    if (typeof fake.onRefusal === "function") fake.onRefusal(refusal);
    return Promise.reject(new Error(message));
  }
  /** Checks a call; gives the refusal's rejected promise, or null when the call may go on. @param {string} cmd @param {any} args */
  function gate(cmd, args) {
    const refused = check(cmd, args);
    return refused === null ? null : refuse(cmd, args, refused);
  }

  let nextHandler = 1;
  const bridge = {
    label: typeof cfg.label === "string" ? cfg.label : "main",
    /** @param {string} cmd @param {any} [args] */
    invoke(cmd, args) {
      let sent;
      try {
        sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      } catch (e) {
        return Promise.reject(new Error("arguments are not JSON: " + (e instanceof Error ? e.message : String(e))));
      }
      cmd = String(cmd);
      calls.push({ cmd, args: sent, at: now() });
      const refused = gate(cmd, sent);
      if (refused) return refused;
      if (!has(replies, cmd)) {
        return commands ? refuse(cmd, sent, "fake bridge: no reply for " + cmd) : Promise.reject(new Error("unknown command " + cmd));
      }
      let r = replies[cmd];
      if (r !== null && typeof r === "object" && Array.isArray(r.$sequence) && r.$sequence.length > 0) {
        const n = counts[cmd] || 0;
        counts[cmd] = n + 1;
        r = r.$sequence[Math.min(n, r.$sequence.length - 1)];
      }
      return settle(r);
    },
    /** @param {string} event @param {(payload: any) => void} handler */
    listen(event, handler) {
      // The desktop bridge subscribes through the framework's event commands.
      const id = nextHandler++;
      const refused = gate("plugin:event|listen", { event, handler: id });
      if (refused) return refused;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => {
        set.delete(handler);
        gate("plugin:event|unlisten", { event, eventId: id })?.catch(() => {});
      });
    },
  };

  const fake = {
    calls,
    replies,
    refusals,
    /** @type {((refusal: Refusal) => void) | null} called on every refusal (the browser harness reports them) */
    onRefusal: null,
    /** @param {string} cmd @param {any} reply */
    setReply(cmd, reply) {
      replies[cmd] = reply;
      counts[cmd] = 0;
    },
    /** @param {string} cmd */
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    /** Gives the refusals so far and forgets them (a test that expects a refusal takes it). */
    takeRefusals() {
      return refusals.splice(0, refusals.length);
    },
    /** @param {string} event @param {any} payload */
    emit(event, payload) {
      const set = listeners.get(event);
      if (set) for (const h of Array.from(set)) h(clone(payload));
    },
    /** @param {string} event */
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  win.__KESTRUM_IPC__ = Object.freeze(bridge);
  win.__kestrumFake = fake;
  return fake;
}
