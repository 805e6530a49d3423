// Correction bodies sent with `correct_activity`, question keys and the per-day list of skipped questions.
import type { ActivityRun, RuleSuggestion } from "../bridge/replies";
import type { RunChange } from "./types";

/** The body of a correction of one run. Keys in this order: scope, match, category, focus, segment. */
export function buildCorrection(run: ActivityRun, change: RunChange): Record<string, unknown> {
  const body: Record<string, unknown> = { scope: "rule" };
  body.match = run.urlHost ? { host: run.urlHost } : { app: run.appName };
  if (change.category !== undefined) body.category = change.category;
  if (change.verdict !== undefined) body.focus = change.verdict === "productive" ? "productive" : "distraction";
  const segment: Record<string, unknown> = { appName: run.appName };
  if (run.urlHost) segment.urlHost = run.urlHost;
  if (run.title) segment.windowTitle = run.title;
  body.segment = segment;
  return body;
}

export function suggestionRuleBody(s: RuleSuggestion): Record<string, unknown> {
  return { scope: "rule", match: s.match, focus: s.focus };
}

export function suggestionDismissBody(s: RuleSuggestion): Record<string, unknown> {
  return { dismissSuggestion: { key: s.key, focus: s.focus } };
}

/** The key a question about a run is skipped by: its host, else its app, in lower case. */
export function questionKey(run: ActivityRun): string {
  return String(run.urlHost || run.appName || "").toLowerCase();
}

export const SKIPPED_STORAGE_KEY = "kestrum.ask.skipped";

/** The local date as year-month-day without zero padding (2025-3-7). */
export function localDay(epochMs: number): string {
  const d = new Date(epochMs);
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The keys skipped on the day of `now`; empty when nothing (readable) is stored for that day. */
export function readSkipped(now: number): Set<string> {
  try {
    const text = storage()?.getItem(SKIPPED_STORAGE_KEY);
    if (!text) return new Set();
    const stored = JSON.parse(text) as { day?: unknown; keys?: unknown };
    if (!stored || stored.day !== localDay(now) || !Array.isArray(stored.keys)) return new Set();
    return new Set(stored.keys.filter((k): k is string => typeof k === "string"));
  } catch {
    return new Set();
  }
}

/** Adds a key to today's list and stores it (a failed write is ignored); gives the set now in use. */
export function addSkipped(key: string, now: number): Set<string> {
  const set = readSkipped(now);
  set.add(key);
  try {
    storage()?.setItem(SKIPPED_STORAGE_KEY, JSON.stringify({ day: localDay(now), keys: [...set] }));
  } catch {
    // the set still holds the question back while the view runs
  }
  return set;
}
