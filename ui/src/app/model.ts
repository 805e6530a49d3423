// The main window's rules over the Config and the status (read in `bridge/replies.ts`): the view
// choice, the all-set rule and the goal progress.
import { readStatus, type Config, type Status } from "../bridge/replies";

export const STATUS_POLL_MS = 3000;
export const CONNECT_POLL_MS = 1500;
export const COPY_FEEDBACK_MS = 2000;
export const GOAL_NEAR_PCT = 80;

/** What a missing status (before the first answer) counts as. */
export const NO_STATUS: Status = readStatus({}) as Status;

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
