// The replies of the desktop core as the pages read them, and their readers. A reader takes the parsed
// JSON of a reply and gives the typed value: a missing or mistyped field reads as absent (its default),
// never as a value of another type; a reply that is not of its kind at all gives null, which the
// command client (`commands.ts`) turns into a failed call naming the command.

/** The view modes of the widget: the shell's other names ("activity") are shown as the panel. */
export type WidgetMode = "dot" | "pill" | "panel";

/** The Config answer: the fields the pages read, by type; the rest of the core's Config as it came. */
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

export interface Pause {
  until: number | null;
}

/** The live session in the status. */
export interface SessionSnapshot {
  state: string | null;
  started_at_ms: number | null;
  current_app: string | null;
  current_title: string | null;
  streak_sec: number;
  /** Per-minute activity, oldest first; a value that is no number is null. */
  wave: (number | null)[];
  pause: Pause | null;
}

export interface ProjectPrompt {
  id: string;
  name: string;
}

/** The status (`get_status`), the one type both windows read. */
export interface Status {
  paired: boolean;
  tracking: boolean;
  auth_failed: boolean;
  buffered: number;
  buffered_ai: number;
  today_sec: number;
  ai_today_sec: number;
  today_productive_sec: number;
  target_sec: number;
  ai_active: boolean;
  connect_state: string | null;
  session: SessionSnapshot | null;
  icon_count: number;
  extension_active: boolean;
  extension_needs_key: boolean;
  browser_focused: boolean;
  extension_prompted: boolean;
  project_prompt: ProjectPrompt | null;
  locale: string | null;
}

export interface Agent {
  tool?: string;
  projectName?: string | null;
}

export interface ActivityRun {
  appName?: string;
  urlHost?: string | null;
  title?: string | null;
  start?: string;
  durationSec?: number;
  category?: string;
  verdict?: string;
  reasonCode?: string;
  reason?: string;
  agents?: Agent[];
  projectName?: string;
  guess?: boolean;
  aiAssisted?: boolean;
}

export interface RuleSuggestion {
  name?: string;
  agreeing?: number;
  corrections?: number;
  focus?: string;
  /** Sent back unchanged. */
  match?: unknown;
  key?: string;
}

export type IconMap = Record<string, string>;

/** The session detail (`session_detail`): the service's reply, which the core passes on unchanged. */
export interface SessionDetail {
  since?: string;
  name?: string;
  grade?: string;
  trackedSec?: number;
  aiSec?: number;
  idleSec?: number;
  split?: { productive?: number; unproductive?: number };
  focusScore?: number;
  averageFocusScore?: number;
  current?: ActivityRun;
  recent?: ActivityRun[];
  ask?: ActivityRun;
  suggestion?: RuleSuggestion;
  icons?: IconMap;
  iconKeys?: string[];
}

/** The widget's mode as the shell reports it (`get_widget_mode`, the "widget-mode" event). */
export interface ShellMode {
  /** The shell's mode name, or null when the reply names none. */
  mode: string | null;
  up: boolean;
}

/** The widget's window at start-up (`get_widget_mode`): its mode, and whether its transparency shows. */
export interface WidgetWindow extends ShellMode {
  /** False when the screen shows no transparency (no compositing manager): the window is cut to what the page draws. */
  composited: boolean;
}

export interface CaptureSupport {
  screen: boolean;
  setup: string;
}

// ---- field readers ----

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const number = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const bool = (v: unknown): boolean | undefined => (typeof v === "boolean" ? v : undefined);
const textOrNull = (v: unknown): string | null => text(v) ?? null;
const numberOrNull = (v: unknown): number | null => number(v) ?? null;
const count = (v: unknown): number => number(v) ?? 0;
const flag = (v: unknown): boolean => v === true;

/** Reads the listed fields of a record by type; a missing or mistyped field is left out. */
function optional<T extends object>(record: Fields, readers: { [K in keyof T]-?: (v: unknown) => T[K] | undefined }): T {
  const out: Partial<T> = {};
  for (const key of Object.keys(readers) as (keyof T & string)[]) {
    const value = readers[key](record[key]);
    if (value !== undefined) out[key] = value;
  }
  return out as T;
}

/** A list read item by item; items that do not read are dropped. */
function listOf<T>(read: (v: unknown) => T | null | undefined) {
  return (v: unknown): T[] | undefined => {
    if (!Array.isArray(v)) return undefined;
    const out: T[] = [];
    for (const item of v) {
      const value = read(item);
      if (value !== null && value !== undefined) out.push(value);
    }
    return out;
  };
}

const recordOf = <T>(read: (record: Fields) => T) => (v: unknown): T | undefined => (isRecord(v) ? read(v) : undefined);

// ---- replies ----

/**
 * The Config answer, or null when the reply is no object. A missing or mistyped field reads as the
 * Config's default: texts "", tracking and chat matching off, autostart, screenshots and text reading on.
 */
export function readConfig(reply: unknown): Config | null {
  if (!isRecord(reply)) return null;
  return {
    ...reply,
    server_url: text(reply.server_url) ?? "",
    device_token: text(reply.device_token) ?? "",
    tracking: flag(reply.tracking),
    screenshots: bool(reply.screenshots) ?? true,
    ocr: bool(reply.ocr) ?? true,
    autostart: bool(reply.autostart) ?? true,
    chat_project_matching: flag(reply.chat_project_matching),
    listener_key: text(reply.listener_key) ?? "",
  };
}

const readSession = (s: Fields): SessionSnapshot => ({
  state: textOrNull(s.state),
  started_at_ms: numberOrNull(s.started_at_ms),
  current_app: textOrNull(s.current_app),
  current_title: textOrNull(s.current_title),
  streak_sec: count(s.streak_sec),
  wave: Array.isArray(s.wave) ? s.wave.map(numberOrNull) : [],
  pause: isRecord(s.pause) ? { until: numberOrNull(s.pause.until) } : null,
});

function readProjectPrompt(v: unknown): ProjectPrompt | null {
  if (!isRecord(v) || typeof v.id !== "string" || typeof v.name !== "string") return null;
  return { id: v.id, name: v.name };
}

/** The status, or null when the reply is no object; missing or mistyped fields read as false, 0, "" or none. */
export function readStatus(reply: unknown): Status | null {
  if (!isRecord(reply)) return null;
  return {
    paired: flag(reply.paired),
    tracking: flag(reply.tracking),
    auth_failed: flag(reply.auth_failed),
    buffered: count(reply.buffered),
    buffered_ai: count(reply.buffered_ai),
    today_sec: count(reply.today_sec),
    ai_today_sec: count(reply.ai_today_sec),
    today_productive_sec: count(reply.today_productive_sec),
    target_sec: count(reply.target_sec),
    ai_active: flag(reply.ai_active),
    connect_state: textOrNull(reply.connect_state),
    session: isRecord(reply.session) ? readSession(reply.session) : null,
    icon_count: count(reply.icon_count),
    extension_active: flag(reply.extension_active),
    extension_needs_key: flag(reply.extension_needs_key),
    browser_focused: flag(reply.browser_focused),
    extension_prompted: flag(reply.extension_prompted),
    project_prompt: readProjectPrompt(reply.project_prompt),
    locale: textOrNull(reply.locale),
  };
}

/** An icon map: the entries whose image is a text. Null when the reply is no object. */
export function readIconMap(reply: unknown): IconMap | null {
  if (!isRecord(reply)) return null;
  const out: IconMap = {};
  for (const [key, image] of Object.entries(reply)) if (typeof image === "string") out[key] = image;
  return out;
}

const readAgent = recordOf((a) => optional<Agent>(a, { tool: text, projectName: text }));

const readRun = recordOf((r) =>
  optional<ActivityRun>(r, {
    appName: text,
    urlHost: text,
    title: text,
    start: text,
    durationSec: number,
    category: text,
    verdict: text,
    reasonCode: text,
    reason: text,
    agents: listOf(readAgent),
    projectName: text,
    guess: bool,
    aiAssisted: bool,
  }),
);

const readSuggestion = recordOf((s) =>
  optional<RuleSuggestion>(s, { name: text, agreeing: number, corrections: number, focus: text, match: (v) => v, key: text }),
);

/** The session detail, or null when the reply is no object. */
export function readSessionDetail(reply: unknown): SessionDetail | null {
  if (!isRecord(reply)) return null;
  return optional<SessionDetail>(reply, {
    since: text,
    name: text,
    grade: text,
    trackedSec: number,
    aiSec: number,
    idleSec: number,
    split: recordOf((s) => optional<{ productive?: number; unproductive?: number }>(s, { productive: number, unproductive: number })),
    focusScore: number,
    averageFocusScore: number,
    current: readRun,
    recent: listOf(readRun),
    ask: readRun,
    suggestion: readSuggestion,
    icons: (v) => readIconMap(v) ?? undefined,
    iconKeys: listOf(text),
  });
}

/** The shell's mode, or null when the reply is no object. */
export function readShellMode(reply: unknown): ShellMode | null {
  if (!isRecord(reply)) return null;
  return { mode: textOrNull(reply.mode), up: flag(reply.up) };
}

/** The widget's window, or null when the reply is no object; only an explicit false means not composited. */
export function readWidgetWindow(reply: unknown): WidgetWindow | null {
  const mode = readShellMode(reply);
  if (mode === null) return null;
  return { ...mode, composited: readComposited(reply) };
}

/** Whether a reply or event payload says the screen shows transparency: true unless it says false. */
export const readComposited = (reply: unknown): boolean => !(isRecord(reply) && reply.composited === false);

/** The capture support, or null when the reply is no object. */
export function readCaptureSupport(reply: unknown): CaptureSupport | null {
  if (!isRecord(reply)) return null;
  return { screen: flag(reply.screen), setup: text(reply.setup) ?? "" };
}

/** The update check: a version is a non-empty text; null (or anything else) means no update is waiting. */
export const readVersionOffer = (reply: unknown): string | null => (typeof reply === "string" && reply !== "" ? reply : null);

/** The direction the widget's window opened in; anything but "up" is "down". */
export const readDirection = (reply: unknown): "up" | "down" => (reply === "up" ? "up" : "down");

/**
 * How this build was installed: "direct", or from a package whose store brings its updates: "flatpak" and
 * "snap" on Linux, "store" where the kind is not named. Anything else counts as "direct".
 */
export type Distribution = "store" | "flatpak" | "snap" | "direct";
export const readDistribution = (reply: unknown): Distribution =>
  reply === "store" || reply === "flatpak" || reply === "snap" ? reply : "direct";

export const readFlag = flag;

/** A word answer (the project answer); anything that is no text reads as "". */
export const readWord = (reply: unknown): string => text(reply) ?? "";

/** A text, or null when the reply is none. */
export const readText = (reply: unknown): string | null => text(reply) ?? null;

/** A reply no page reads: only the call's success counts. */
export const readNothing = (): null => null;
