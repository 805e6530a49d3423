// The shapes the widget reads from the desktop shell: the status payload and the session detail.

export type WidgetMode = "dot" | "pill" | "panel";
export type Scope = "today" | "session";
export type Page = "home" | "settings" | "recent" | "extension";

export interface Pause {
  reason?: string;
  until?: number | null;
  at?: number;
}

export interface SessionSnapshot {
  state?: string;
  started_at_ms?: number | null;
  current_app?: string | null;
  current_title?: string | null;
  streak_sec?: number;
  wave?: (number | null)[];
  pause?: Pause | null;
}

export interface StatusPayload {
  paired?: boolean;
  tracking?: boolean;
  auth_failed?: boolean;
  today_sec?: number;
  ai_active?: boolean;
  connect_state?: string;
  session?: SessionSnapshot | null;
  icon_count?: number;
  extension_active?: boolean;
  extension_needs_key?: boolean;
  browser_focused?: boolean;
  extension_prompted?: boolean;
  project_prompt?: { id: string; name: string } | null;
  locale?: string | null;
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
  match?: unknown;
  key?: string;
}

export interface SessionDetail {
  since?: string;
  name?: string;
  grade?: string;
  trackedSec?: number;
  aiSec?: number;
  idleSec?: number;
  split?: { productive?: number; unproductive?: number } | null;
  focusScore?: number | null;
  averageFocusScore?: number | null;
  current?: ActivityRun | null;
  recent?: ActivityRun[];
  ask?: ActivityRun | null;
  suggestion?: RuleSuggestion | null;
  icons?: Record<string, string>;
  iconKeys?: string[];
  locale?: string;
}

export type DetailError = "offline" | "unpaired" | "signed_out" | "server" | string;

export type IconMap = Record<string, string>;

/** A change made to a run: a new category, a new verdict, or both. */
export interface RunChange {
  category?: string;
  verdict?: string;
}
