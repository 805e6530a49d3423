// Values the widget derives from the latest status and detail: the sign-in state, the state word, the
// pending question and what the pill shows.
import { questionKey } from "./corrections";
import type { ActivityRun, SessionDetail, SessionSnapshot, Status } from "../bridge/replies";

export interface Derived {
  signedOut: boolean;
  ready: boolean;
  tracking: boolean;
  stateWord: "SignedOut" | "Ready" | "Tracking" | "Paused";
}

export function derive(status: Status | undefined): Derived {
  const signedOut = !!status && (!status.paired || status.auth_failed);
  const ready = !!status && status.paired && !status.auth_failed && status.connect_state === "done";
  const session = status?.session;
  const tracking = session ? session.state === "active" || session.state === "idle" : status?.tracking === true;
  const stateWord = signedOut ? "SignedOut" : ready ? "Ready" : tracking ? "Tracking" : "Paused";
  return { signedOut, ready, tracking, stateWord };
}

export function pendingQuestion(detail: SessionDetail | undefined, d: Derived, skipped: ReadonlySet<string>): ActivityRun | null {
  const ask = detail?.ask;
  if (!ask || d.signedOut || d.ready) return null;
  return skipped.has(questionKey(ask)) ? null : ask;
}

/** The parts of the session the pill's clock and the state chip read. */
export type SessionState = Partial<Pick<SessionSnapshot, "state" | "pause">>;

export interface ClockInput {
  session: SessionState | null | undefined;
  now: number;
  todaySec: number;
  sampleAt: number | null;
  signedOut: boolean;
  ready: boolean;
}

/** The pill's clock in seconds: a pause countdown, else today's total running on between samples. */
export function clockSeconds({ session, now, todaySec, sampleAt, signedOut, ready }: ClockInput): number {
  if (signedOut || ready) return 0;
  const until = session?.pause?.until;
  if (session?.state === "paused" && typeof until === "number") return Math.max(0, until - Math.floor(now / 1000));
  let s = Math.max(0, Math.floor(todaySec));
  if (session?.state === "active" && sampleAt !== null) s += Math.max(0, Math.floor((now - sampleAt) / 1000));
  return s;
}

/** The key of the label above the pill's clock ("" for the product name). */
export function pillLabelKey(state: string | null | undefined, score: number | null, signedOut: boolean, ready: boolean): string {
  if (signedOut) return "";
  if (ready) return "pill.ready";
  switch (state) {
    case "paused":
      return "pill.paused";
    case "stopped":
    case "off":
      return "pill.stopped";
    case "idle":
      return "pill.idle";
    default:
      return score !== null && score >= 80 ? "pill.flow" : "pill.session";
  }
}

export const FIXED_WAVE = [0.22, 0.55, 0.38, 0.72, 0.48, 0.88, 0.34, 1, 0.42, 0.78, 0.3, 0.62, 0.95, 0.5];

/** Bar heights (percent) of the last 20 wave values, oldest first. */
export function waveBars(values: readonly (number | null)[] | null | undefined): number[] {
  if (!Array.isArray(values)) return [];
  return values.slice(-20).map((v) => {
    const n = typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
    return Math.round(18 + n * 82);
  });
}

export type Band = { key: string; tone: "none" | "flow" | "good" | "mixed" | "low" };

export function focusBand(score: number | null): Band {
  if (score === null) return { key: "pill.bandNone", tone: "none" };
  if (score >= 80) return { key: "pill.bandFlow", tone: "flow" };
  if (score >= 60) return { key: "pill.bandGood", tone: "good" };
  if (score >= 40) return { key: "pill.bandMixed", tone: "mixed" };
  return { key: "pill.bandLow", tone: "low" };
}

/** The panel header's state chip: class and text key. */
export function stateChip(session: SessionState | null | undefined): { cls: string; key: string } {
  const state = session?.state ?? "off";
  if (state === "active" || state === "idle") return { cls: "on", key: "panel.tracking" };
  return { cls: state, key: state === "paused" ? "panel.paused" : "panel.stopped" };
}

/** The detail's score, or none. */
export function scoreOf(detail: SessionDetail | undefined): number | null {
  return detail?.focusScore ?? null;
}
