// The main window's data: the Config and status replies as the views read them, read defensively
// (a reply with missing or mistyped fields gives the documented "absent" values, never a crash),
// the view choice and the goal progress.

export const STATUS_POLL_MS = 3000;
export const CONNECT_POLL_MS = 1500;
export const COPY_FEEDBACK_MS = 2000;
export const GOAL_NEAR_PCT = 80;

/** The Config fields the main window reads; the rest of the core's Config is kept as it came. */
export interface Config {
  server_url: string;
  device_token: string;
  tracking: boolean;
  screenshots: boolean;
  ocr: boolean;
  autostart: boolean;
  chat_project_matching: boolean;
  listener_key: string;
  [key: string]: unknown;
}

export interface Status {
  paired: boolean;
  auth_failed: boolean;
  buffered: number;
  buffered_ai: number;
  today_sec: number;
  ai_today_sec: number;
  today_productive_sec: number;
  target_sec: number;
  connect_state: string | null;
  locale: unknown;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const flag = (v: unknown) => v === true;
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** A Config reply as the views read it, or null when the reply is no object at all. */
export function readConfig(reply: unknown): Config | null {
  if (!isRecord(reply)) return null;
  return {
    ...reply,
    server_url: text(reply.server_url),
    device_token: text(reply.device_token),
    tracking: flag(reply.tracking),
    screenshots: flag(reply.screenshots),
    ocr: flag(reply.ocr),
    autostart: flag(reply.autostart),
    chat_project_matching: flag(reply.chat_project_matching),
    listener_key: text(reply.listener_key),
  };
}

/** A status reply as the views read it, or null when the reply is no object. */
export function readStatus(reply: unknown): Status | null {
  if (!isRecord(reply)) return null;
  return {
    paired: flag(reply.paired),
    auth_failed: flag(reply.auth_failed),
    buffered: count(reply.buffered),
    buffered_ai: count(reply.buffered_ai),
    today_sec: count(reply.today_sec),
    ai_today_sec: count(reply.ai_today_sec),
    today_productive_sec: count(reply.today_productive_sec),
    target_sec: count(reply.target_sec),
    connect_state: typeof reply.connect_state === "string" ? reply.connect_state : null,
    locale: reply.locale ?? null,
  };
}

/** What a missing status (before the first answer) counts as. */
export const NO_STATUS: Status = {
  paired: false,
  auth_failed: false,
  buffered: 0,
  buffered_ai: 0,
  today_sec: 0,
  ai_today_sec: 0,
  today_productive_sec: 0,
  target_sec: 0,
  connect_state: null,
  locale: null,
};

export type ViewName = "loadError" | "loading" | "welcome" | "allSet" | "home";

export function chooseView(loadError: string | null, config: Config | null, allSet: boolean): ViewName {
  if (loadError !== null) return "loadError";
  if (config === null) return "loading";
  if (config.device_token === "") return "welcome";
  return allSet ? "allSet" : "home";
}

/**
 * The all-set rule for a newly seen token: due when the previous token seen was empty and the new one
 * is not. `previous` is undefined before any Config was seen, so an already paired device never sees it.
 */
export function allSetDue(previous: string | undefined, next: string): boolean {
  return previous === "" && next !== "";
}

export interface GoalProgress {
  pct: number;
  done: boolean;
  near: boolean;
  remainingSec: number;
}

export function goalProgress(productiveSec: number, targetSec: number): GoalProgress {
  const p = Math.max(0, productiveSec);
  if (!(targetSec > 0)) {
    return { pct: p > 0 ? 100 : 0, done: p > 0, near: false, remainingSec: 0 };
  }
  const pct = Math.min(100, Math.floor((p / targetSec) * 100));
  const done = p >= targetSec;
  return { pct, done, near: !done && pct >= GOAL_NEAR_PCT, remainingSec: Math.max(0, targetSec - p) };
}
