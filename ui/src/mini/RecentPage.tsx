// The recent-activity page: every run of the detail, oldest first, filtered by focus and by app or site.
import { useState } from "react";
import { formatDate, useTranslator } from "../shared";
import type { WidgetActions } from "./actions";
import { PageTitle, PanelFrame, PanelHeader } from "./chrome";
import { verdictLabel } from "./display";
import { Icon } from "./icons";
import { Picker } from "./Picker";
import { appOptions, shownRuns, type FocusFilter } from "./recent";
import { DetailErrorNote, RunRow } from "./SessionPage";
import type { IconMap, SessionDetail, SessionSnapshot } from "../bridge/replies";
import type { DetailError } from "./types";

export function RecentPage({ session, detail, detailError, icons, now, up, actions }: { session: SessionSnapshot | null | undefined; detail: SessionDetail | undefined; detailError: DetailError | null; icons: IconMap; now: number; up: boolean; actions: WidgetActions }) {
  const t = useTranslator("desktop");
  const root = useTranslator();
  const [focus, setFocus] = useState<FocusFilter>("all");
  const [app, setApp] = useState("all");
  const runs = detail?.recent ?? null;
  const options = runs ? appOptions(runs, t.locale) : [];
  const shown = runs ? shownRuns(runs, focus, app) : [];
  const date = formatDate(now, { locale: t.locale, style: { month: "short", day: "numeric", year: "numeric" } });
  return (
    <PanelFrame label={t("recent.title")} up={up}>
      <PanelHeader session={session} actions={actions} />
      <PageTitle title={t("recent.title")} line={t("recent.todayDate", { date })} onBack={actions.closeSettings}>
        <Picker
          label={t("recent.app")}
          alignRight
          className="app-filter"
          triggerClass="chip pick"
          items={[{ value: "all", label: t("recent.allApps") }, ...options.map((o) => ({ value: o, label: o }))]}
          value={app}
          onPick={setApp}
          trigger={
            <>
              {app === "all" ? t("recent.allApps") : app}
              <Icon name="chevron" />
            </>
          }
        />
      </PageTitle>
      <DetailErrorNote error={detailError} />
      <div className="focus-chips" role="group" aria-label={t("recent.focus")}>
        {(["all", "productive", "unproductive"] as const).map((f) => (
          <button key={f} type="button" className={`chip ${f}`} aria-pressed={focus === f} onClick={() => setFocus(f)}>
            {f !== "all" && <i className="vdot" />}
            {f === "all" ? t("recent.all") : verdictLabel(f, root)}
          </button>
        ))}
      </div>
      <div className="panel-body recent-list">
        {detail && shown.length === 0 ? (
          <p className="empty">{t("panel.emptyActivity")}</p>
        ) : !detail && !detailError ? (
          <p className="empty">{t("recent.loading")}</p>
        ) : (
          <ul className="runs big">
            {shown.map((r, i) => (
              <RunRow key={i} run={r} icons={icons} />
            ))}
          </ul>
        )}
      </div>
    </PanelFrame>
  );
}
