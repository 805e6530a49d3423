// The main window in the browser tests: its Config and status replies.
export const CONFIG = {
  server_url: "https://app.kestrum.example", device_token: "tok-1", tracking: true, screenshots: true, ocr: true,
  privacy_v2: true, listener_key: "lk-123", autostart: true, widget_pos: null, pause: null, confirm_pending: false,
  extension_prompted: false, auto_update: true, pending_pause_change: null, chat_project_matching: false,
};
export const UNPAIRED = { ...CONFIG, device_token: "", tracking: false };
export const status = (fields = {}) => ({
  paired: true, tracking: true, buffered: 0, buffered_ai: 0, auth_failed: false, today_sec: 5400, ai_today_sec: 0,
  today_productive_sec: 0, target_sec: 0, connect_state: "idle", locale: null, ...fields,
});
export const MAIN_TIME = Date.UTC(2026, 11, 17, 9, 0);
