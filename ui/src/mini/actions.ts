// The action set the widget shell hands to its pages, with the runners behind it.
import { useCallback, useMemo } from "react";
import { core } from "../shared";
import type { ActivityRun, WidgetMode } from "../bridge/replies";
import { buildCorrection } from "./corrections";
import type { Page, RunChange } from "./types";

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

export interface ShellHooks {
  request(mode: WidgetMode): Promise<void>;
  setPage(page: Page): void;
  setFailure(failed: boolean): void;
  reloadStatus(): void;
  reloadDetail(): void;
}

export interface WidgetRunners {
  actions: WidgetActions;
  sendCorrection: CorrectionRunner;
  /** The extension prompt's answer: home at once, then the install step, the dismissal and a status reload. */
  answerExtension(install: boolean, needsKey: boolean): void;
}

export function useWidgetActions({ request, setPage, setFailure, reloadStatus, reloadDetail }: ShellHooks): WidgetRunners {
  // A command of the pages: success clears the failure alert and reloads the status, failure sets it.
  const runWidgetCommand = useCallback(
    (command: () => Promise<unknown>) => {
      command().then(
        () => {
          setFailure(false);
          reloadStatus();
        },
        () => setFailure(true),
      );
    },
    [setFailure, reloadStatus],
  );
  const sendCorrection: CorrectionRunner = useCallback(
    (body, onDone) =>
      core.correctActivity(body).then(
        () => {
          onDone?.();
          reloadDetail();
          return true;
        },
        () => false,
      ),
    [reloadDetail],
  );
  const actions: WidgetActions = useMemo(
    () => ({
      pause: (minutes) => runWidgetCommand(() => core.pauseTracking(minutes ?? null)),
      stop: () => runWidgetCommand(core.stopSession),
      start: () => runWidgetCommand(core.startSession),
      openSettings: () => setPage("settings"),
      openActivity: () => setPage("recent"),
      closeSettings: () => setPage("home"),
      openDashboard: () => {
        core.openDashboard().catch(() => setFailure(true));
      },
      close: () => void request("pill"),
      ok: () => setFailure(false),
      fail: () => setFailure(true),
      signedOut: () => {
        setFailure(false);
        setPage("home");
        reloadStatus();
      },
      correct: (run, change) => sendCorrection(buildCorrection(run, change)),
    }),
    [runWidgetCommand, sendCorrection, request, setPage, setFailure, reloadStatus],
  );
  const answerExtension = useCallback(
    (install: boolean, needsKey: boolean) => {
      setPage("home");
      void (async () => {
        try {
          if (install) await (needsKey ? core.showMainWindow() : core.openExtensionPage());
          await core.dismissExtensionPrompt();
          reloadStatus();
        } catch {
          setFailure(true);
        }
      })();
    },
    [setPage, setFailure, reloadStatus],
  );
  return { actions, sendCorrection, answerExtension };
}
