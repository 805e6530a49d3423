// The panel: which page shows below the pill, the questions on the session page, and the page views.
import { useEffect } from "react";
import { core } from "../shared";
import type { ActivityRun, Status, WidgetMode } from "../bridge/replies";
import type { Update } from "../views/UpdateRow";
import type { WidgetRunners } from "./actions";
import { questionKey } from "./corrections";
import type { Derived } from "./derive";
import { ProjectQuestion, Suggestion, UnsureQuestion } from "./Questions";
import { RecentPage } from "./RecentPage";
import { SessionPage } from "./SessionPage";
import { SettingsPage } from "./SettingsPage";
import { ExtensionPage, ReadyPage, SignInPage } from "./SetupPages";
import type { Page, Scope } from "./types";
import type { WidgetData } from "./useWidgetData";

/** The name of the page the panel shows, for the page views (none outside the panel). */
export function viewedPanel(mode: WidgetMode, page: Page, { signedOut, ready }: Derived): string | null {
  if (mode !== "panel") return null;
  if (page === "home") return signedOut ? "signin" : ready ? "ready" : "session";
  return page === "extension" ? "extension_prompt" : page;
}

/** Reports each page the panel comes to show. */
export function usePanelViews(viewed: string | null): void {
  useEffect(() => {
    if (viewed !== null) void core.quietly(core.track("widget_panel_viewed", { panel: viewed }));
  }, [viewed]);
}

export interface PanelProps {
  page: Page;
  derived: Derived;
  data: WidgetData;
  scope: Scope;
  setScope: (scope: Scope) => void;
  up: boolean;
  runners: WidgetRunners;
  update: Update;
  /** The pending question, asked on the session page. */
  question: ActivityRun | null;
  skip: (run: ActivityRun) => void;
}

/** The page below the pill: settings always; the extension prompt and the recent runs only while signed in and not ready; else home. */
export function PanelMode({ page, derived, data, scope, setScope, up, runners, update, question, skip }: PanelProps) {
  const { signedOut, ready } = derived;
  const { actions, sendCorrection } = runners;
  const status: Status | undefined = data.status;
  const session = status?.session ?? null;
  if (page === "settings") return <SettingsPage session={session} up={up} extensionActive={status?.extension_active === true} update={update} actions={actions} />;
  if (page === "extension" || page === "recent") {
    if (signedOut || ready) return null;
    return page === "extension" ? (
      <ExtensionPage session={session} needsKey={status?.extension_needs_key === true} up={up} actions={actions} onAnswer={(install) => runners.answerExtension(install, status?.extension_needs_key === true)} />
    ) : (
      <RecentPage session={session} detail={data.detail} detailError={data.detailError} icons={data.icons} now={data.now} up={up} actions={actions} />
    );
  }
  if (signedOut) return <SignInPage up={up} actions={actions} />;
  if (ready) return <ReadyPage up={up} actions={actions} reloadStatus={data.reloadStatus} />;
  const prompts = (
    <>
      {status?.project_prompt && <ProjectQuestion key={status.project_prompt.id} prompt={status.project_prompt} reloadStatus={data.reloadStatus} fail={actions.fail} />}
      {question && <UnsureQuestion key={questionKey(question)} ask={question} form="panel" send={sendCorrection} skip={skip} />}
      {data.detail?.suggestion && <Suggestion key={data.detail.suggestion.key ?? ""} suggestion={data.detail.suggestion} send={sendCorrection} />}
    </>
  );
  return (
    <SessionPage
      session={session}
      detail={data.detail}
      detailError={data.detailError}
      detailLoading={data.detailLoading}
      icons={data.icons}
      scope={scope}
      setScope={setScope}
      up={up}
      actions={actions}
      prompts={prompts}
      longestStreak={data.longestStreakToday}
      now={data.now}
    />
  );
}
