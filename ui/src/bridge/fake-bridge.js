// @ts-check
// A stand-in for the desktop bridge `window.__KESTRUM_IPC__`, for tests and for looking at pages in a
// plain browser (`npm run dev`). Browser tests inject this file's text before any page script, so it
// must stay one self-contained function with no imports.
//
// A reply is one of:
//   a JSON value                          -> the call resolves with it
//   { $error: "text" }                    -> the call rejects with Error("text")
//   { $never: true }                      -> the call never settles
//   { $delayMs: n, $value: v } / { $delayMs: n, $error: "text" }  -> settles after n ms (page timers)
//   { $sequence: [reply, ...] }           -> the n-th call takes the n-th entry (the last one repeats)
// An unknown command rejects with "unknown command <name>".

/**
 * @param {any} win the window (or any object) that receives `__KESTRUM_IPC__` and `__kestrumFake`
 * @param {{ label?: string, replies?: Record<string, any> }} [config]
 */
export function installFakeBridge(win, config) {
  const cfg = config || {};
  const now = () => Date.now();
  /** @type {Record<string, any>} */
  const replies = {
    get_status: {
      paired: true, tracking: true, buffered: 0, buffered_ai: 0, auth_failed: false,
      today_sec: 11520, ai_today_sec: 3300, today_productive_sec: 9000, target_sec: 21600,
      ai_active: false, connect_state: "idle",
      session: {
        state: "active", started_at_ms: now() - 2400000, current_app: "Code", current_title: "main.cpp",
        streak_sec: 1260, wave: Array.from({ length: 30 }, (_, i) => ((i * 7) % 10) / 10), pause: null,
      },
      icon_count: 0, os: "linux", screen_access: null, extension_active: false, extension_needs_key: false,
      browser_focused: false, extension_prompted: false, project_prompt: null, locale: null,
    },
    get_config: {
      server_url: "https://app.kestrum.example", device_token: "fake-token", tracking: true, screenshots: true,
      ocr: true, privacy_v2: true, listener_key: "fake-listener-key", autostart: true, widget_pos: null,
      pause: null, confirm_pending: false, extension_prompted: false, auto_update: true,
      pending_pause_change: null, chat_project_matching: false,
    },
    get_widget_mode: { mode: "pill", up: false },
    set_widget_mode: "down",
    set_ui_locale: null,
    report_ui_error: null,
    track: null,
    get_app_icons: {},
    capture_support: { screen: true, setup: "not_needed" },
    distribution: "direct",
    update_required: false,
    check_update: null,
    "plugin:app|version": "0.1.0",
    "plugin:window|start_dragging": null,
    "plugin:window|hide": null,
    ...(cfg.replies || {}),
  };
  /** @type {{ cmd: string, args: any, at: number }[]} */
  const calls = [];
  /** @type {Map<string, Set<(payload: any) => void>>} */
  const listeners = new Map();
  /** @type {Record<string, number>} */
  const counts = {};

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

  const bridge = {
    label: typeof cfg.label === "string" ? cfg.label : "main",
    /** @param {string} cmd @param {any} [args] */
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? {} : clone(args), at: now() });
      if (!Object.prototype.hasOwnProperty.call(replies, cmd)) {
        return Promise.reject(new Error("unknown command " + cmd));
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
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => {
        set.delete(handler);
      });
    },
  };

  const fake = {
    calls,
    replies,
    /** @param {string} cmd @param {any} reply */
    setReply(cmd, reply) {
      replies[cmd] = reply;
      counts[cmd] = 0;
    },
    /** @param {string} cmd */
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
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
