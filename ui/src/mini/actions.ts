// The action set the widget shell hands to its pages.
import type { ActivityRun, RunChange } from "./types";

export interface WidgetActions {
  pause(minutes: number | null): void;
  stop(): void;
  start(): void;
  openSettings(): void;
  openActivity(): void;
  closeSettings(): void;
  openDashboard(): void;
  close(): void;
  ok(): void;
  fail(): void;
  signedOut(): void;
  correct(run: ActivityRun, change: RunChange): Promise<boolean>;
}

/** Sends a correction body; `onDone` runs after the service took it. Resolves to whether it did. */
export type CorrectionRunner = (body: unknown, onDone?: () => void) => Promise<boolean>;
