// The session page: the live block, the current run with its corrections, the overview, the score,
// the latest runs and the pause, stop and start buttons.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { brandMark } from "../views/UpdateRow";
import { formatDuration, formatTimeOfDay, useTranslator, type Translator } from "../shared";
import type { WidgetActions } from "./actions";
import { AppIcon } from "./AppIcon";
import { PanelFrame, PanelHeader } from "./chrome";
import {
  CATEGORIES, VERDICTS, agentsLine, categoryLabel, focusTitle, parseTime, plainSiteName, quoteNumber, rowAgentsLine, runReason, shownCategory, siteName, verdictLabel,
} from "./display";
import { Icon } from "./icons";
import { Picker } from "./Picker";
import type { ActivityRun, IconMap, SessionDetail, SessionSnapshot } from "../bridge/replies";
import type { DetailError, RunChange, Scope } from "./types";

const NBSP = "\u00a0";

export const DETAIL_ERROR_KEYS: Record<string, string> = {
  offline: "detailError.offline",
  unpaired: "detailError.unpaired",
  signed_out: "detailError.signedOut",
  server: "detailError.server",
};

export function DetailErrorNote({ error }: { error: DetailError | null }) {
  const t = useTranslator("desktop");
  if (!error) return null;
  const key = DETAIL_ERROR_KEYS[error] ?? DETAIL_ERROR_KEYS.offline;
  return (
    <p className="detail-error" role="status">
      {t(key)}
    </p>
  );
}

/** The pause line under the title: none, stopped, until resumed, or back at a time. */
export function pauseLine(session: SessionSnapshot | null | undefined, t: Translator): string | null {
  if (!session) return null;
  const state = session.state;
  if (state === "stopped" || state === "off") return t("pauseLine.stopped");
  if (state === "paused") {
    const until = session.pause?.until;
    return typeof until === "number" ? t("pauseLine.backAt", { time: formatTimeOfDay(until * 1000, t.locale) }) : t("pauseLine.untilResume");
  }
  return null;
}

/** The current run: the detail's, when it belongs to the live app, with the live title. */
export function currentRun(detail: SessionDetail | undefined, session: SessionSnapshot | null | undefined): ActivityRun | null {
  const run = detail?.current;
  if (!run) return null;
  const liveApp = session?.current_app;
  if (liveApp && run.appName !== liveApp) return null;
  const liveTitle = session?.current_title;
  return liveTitle ? { ...run, title: liveTitle } : run;
}

export function GuessMarker({ run }: { run: ActivityRun }) {
  const t = useTranslator("desktop");
  if (run.guess !== true) return null;
  return <span title={t("guess.title")}>{` · ${t("guess.label")}`}</span>;
}

export interface SessionPageProps {
  session: SessionSnapshot | null | undefined;
  detail: SessionDetail | undefined;
  detailError: DetailError | null;
  detailLoading: boolean;
  icons: IconMap;
  scope: Scope;
  setScope: (s: Scope) => void;
  up: boolean;
  actions: WidgetActions;
  prompts: ReactNode;
  longestStreak: number;
  now: number;
}

export function SessionPage(p: SessionPageProps) {
  const t = useTranslator("desktop");
  const root = useTranslator();
  const { session, detail, scope, actions } = p;
  const state = session?.state ?? "off";
  const tracking = state === "active" || state === "idle";
  const tracked = detail?.trackedSec ?? 0;
  const start = scope === "today" ? null : (session?.started_at_ms ?? parseTime(detail?.since));
  const title = detail ? focusTitle(detail.grade, detail.name, root) : null;
  const pause = pauseLine(session, t);
  const q = quoteNumber(Date.now());
  const run = currentRun(detail, session);
  const cardKey = `${run?.appName ?? session?.current_app ?? ""}|${run?.urlHost ?? ""}`;

  return (
    <PanelFrame label={t("panel.sessionDetails")} up={p.up}>
      <PanelHeader session={session} actions={actions} />
      <div className="panel-body">
        {p.prompts}
        <div className="live-block">
          <div className="live-main">
            <div className="eyebrow">{t(scope === "today" ? "panel.today" : "panel.liveSession")}</div>
            <Picker
              label={t("panel.scopeLabel")}
              className="scope-picker"
              triggerClass="live-title"
              items={[
                { value: "session", label: t("panel.thisSession") },
                { value: "today", label: t("panel.today") },
              ]}
              value={scope}
              onPick={(v) => p.setScope(v === "session" ? "session" : "today")}
              trigger={
                <>
                  <h2>{title ?? t(tracking ? "panel.gettingStarted" : "panel.noSession")}</h2>
                  <Icon name="chevron" />
                </>
              }
            />
            <div className="meta">
              {pause ?? (start !== null ? t("panel.startedAt", { time: formatTimeOfDay(start, t.locale) }) : t("panel.todaySoFar"))}
              {tracked > 0 && (
                <>
                  <span className="sep"> • </span>
                  {formatDuration(tracked, t.locale)}
                </>
              )}
            </div>
          </div>
          <blockquote className="quote">
            “{t(`quotes.q${q}.first`)}
            <br />
            {t(`quotes.q${q}.second`)}”
          </blockquote>
        </div>
        <DetailErrorNote error={p.detailError} />
        <CurrentRunCard key={cardKey} run={run} session={session} icons={p.icons} actions={actions} />
        <Overview detail={detail} scope={scope} tracked={tracked} longestStreak={p.longestStreak} />
        <ScoreBlock detail={detail} loading={p.detailLoading} />
        <div className="section-head">
          <h3>{t("panel.recentActivity")}</h3>
          <button type="button" className="link" onClick={actions.openActivity}>
            {t("panel.viewAll")}
          </button>
        </div>
        {detail && !detail.recent?.length ? (
          <p className="empty">{t("panel.emptyActivity")}</p>
        ) : (
          <ul className="runs">
            {(detail?.recent ?? []).slice(0, 4).map((r, i) => (
              <RunRow key={i} run={r} icons={p.icons} compact />
            ))}
          </ul>
        )}
      </div>
      <div className="panel-foot">
        {tracking ? (
          <Picker
            label={t("panel.pauseMenu")}
            up
            triggerClass="btn soft"
            items={[
              { value: "15", label: t("panel.pause15") },
              { value: "30", label: t("panel.pause30") },
              { value: "60", label: t("panel.pause60") },
              { value: "manual", label: t("panel.pauseManual") },
            ]}
            value={null}
            onPick={(v) => actions.pause(v === "manual" ? null : Number(v))}
            trigger={
              <>
                <Icon name="pause" />
                {t("panel.pause")}
              </>
            }
          />
        ) : (
          <button type="button" className="btn soft" onClick={actions.start}>
            <Icon name="play" />
            {t(state === "paused" ? "panel.resume" : "panel.start")}
          </button>
        )}
        {tracking || state === "paused" ? (
          <button type="button" className="btn dark" onClick={actions.stop}>
            <Icon name="stop" />
            {t("panel.stopSession")}
          </button>
        ) : (
          <button type="button" className="btn dark" onClick={actions.start}>
            <Icon name="play" />
            {t("panel.startSession")}
          </button>
        )}
        <button type="button" className="btn ghost" onClick={actions.openDashboard}>
          <img src={brandMark} alt="" className="btn-mark kq-invert" />
          {t("panel.openKestrum")}
          <Icon name="out" />
        </button>
      </div>
    </PanelFrame>
  );
}

/** A run in a list: the session page's compact rows (time, title) or the recent-activity page's rows. */
export function RunRow({ run, icons, compact }: { run: ActivityRun; icons: IconMap; compact?: boolean }) {
  const t = useTranslator("desktop");
  const root = useTranslator();
  return (
    <li className="run-row">
      {compact && <span className="run-time">{run.start ? formatTimeOfDay(parseTime(run.start) ?? NaN, t.locale) : ""}</span>}
      <AppIcon appName={run.appName ?? ""} urlHost={run.urlHost} size={compact ? 22 : 40} radius={compact ? 6 : 12} icons={icons} />
      <span className="run-text">
        <b>{siteName(run)}</b>
        <span className="muted">
          {categoryLabel(run.category ?? "other", root)} · {rowAgentsLine(run)}
          <GuessMarker run={run} />
        </span>
        {compact && <span className="run-title">{run.title || NBSP}</span>}
      </span>
      <span className="run-dur">{formatDuration(run.durationSec ?? 0, t.locale)}</span>
      <span className={`tag ${run.verdict ?? ""}`} title={runReason(run, root) ?? undefined}>
        {!compact && <i className="vdot" />}
        {verdictLabel(run.verdict ?? "", root)}
      </span>
    </li>
  );
}

export const MESSAGE_MS = 2400;

function CurrentRunCard({ run, session, icons, actions }: { run: ActivityRun | null; session: SessionSnapshot | null | undefined; icons: IconMap; actions: WidgetActions }) {
  const t = useTranslator("desktop");
  const root = useTranslator();
  const [message, setMessage] = useState<string | null>(null);
  const [local, setLocal] = useState<RunChange>({});
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const app = run?.appName || session?.current_app || "";
  if (!app) {
    return <div className="card run-card empty-card">{t("panel.nothingInFocus")}</div>;
  }
  const category = local.category ?? run?.category;
  const verdict = local.verdict ?? run?.verdict;
  const agents = run ? agentsLine(run) ?? (run.projectName || null) : null;
  const liveTitle = session?.current_title;
  const why = local.verdict !== undefined ? t("panel.youSetThis") : run ? runReason(run, root) : null;

  const correct = (change: RunChange) => {
    if (!run) return;
    setLocal((l) => ({ ...l, ...change }));
    void actions.correct(run, change).then((ok) => {
      setMessage(t(ok ? "panel.saved" : "panel.saveFailed"));
      if (!ok) setLocal({});
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
    });
  };

  return (
    <div className="card run-card">
      <div className="run-top">
        <AppIcon appName={app} urlHost={run?.urlHost} size={56} radius={13} icons={icons} />
        <div className="run-id">
          <button type="button" className="run-name" title={t("panel.seeInDashboard")} onClick={actions.openDashboard}>
            {run?.urlHost ? plainSiteName(run.urlHost) : app}
          </button>
          <div className="muted">
            {category ? categoryLabel(category, root) : t("panel.classifying")}
            {agents ? ` · ${agents}` : ""}
          </div>
          <div className="run-title">{message ?? liveTitle ?? run?.title ?? NBSP}</div>
          <span className="sr-only" role="status">
            {message ?? ""}
          </span>
          {why && <div className="why">{why}</div>}
        </div>
        <div className="streak">
          <b>{formatDuration(session?.streak_sec ?? 0, t.locale)}</b>
          <span>{t("panel.currentStreak")}</span>
        </div>
      </div>
      <div className="chips">
        {run ? (
          <>
            <Picker
              label={t("panel.changeCategory")}
              alignRight
              triggerClass="chip pick"
              items={CATEGORIES.map((c) => ({ value: c, label: categoryLabel(c, root) }))}
              value={category ? shownCategory(category) : null}
              onPick={(c) => correct({ category: c })}
              trigger={
                <>
                  {categoryLabel(category ?? "other", root)}
                  <Icon name="chevron" />
                </>
              }
            />
            <Picker
              label={t("panel.changeVerdict")}
              alignRight
              triggerClass={`chip pick verdict ${verdict ?? ""}`}
              items={VERDICTS.map((v) => ({ value: v, label: verdictLabel(v, root) }))}
              value={verdict ?? null}
              onPick={(v) => correct({ verdict: v })}
              trigger={
                <>
                  <i className="vdot" />
                  {verdict ? verdictLabel(verdict, root) : t("panel.unknown")}
                  <Icon name="chevron" />
                </>
              }
            />
            {run.aiAssisted === true && <span className="chip">{t("panel.aiAssisted")}</span>}
          </>
        ) : (
          <span className="chip">{t("panel.classifyingApp", { app })}</span>
        )}
      </div>
    </div>
  );
}

function Overview({ detail, scope, tracked, longestStreak }: { detail: SessionDetail | undefined; scope: Scope; tracked: number; longestStreak: number }) {
  const t = useTranslator("desktop");
  const root = useTranslator();
  const productive = detail?.split?.productive ?? 0;
  const unproductive = detail?.split?.unproductive ?? 0;
  const ai = detail?.aiSec ?? 0;
  const idle = detail?.idleSec ?? 0;
  const total = productive + unproductive;
  const pct = (s: number) => (tracked > 0 ? Math.round((s / tracked) * 100) : 0);
  return (
    <div className="card overview">
      <div className="section-head">
        <h3>{t(scope === "today" ? "panel.todaysOverview" : "panel.sessionOverview")}</h3>
        <span className="totals">
          <b>{formatDuration(tracked, t.locale)}</b>
          {ai > 0 && <span>{t("panel.ai", { duration: formatDuration(ai, t.locale) })}</span>}
          {idle > 0 && <span>{t("panel.idle", { duration: formatDuration(idle, t.locale) })}</span>}
        </span>
      </div>
      <div className="split" role="img" aria-label={t("panel.splitLabel")}>
        {total > 0 && (
          <>
            <i className="productive" style={{ width: `${(productive / total) * 100}%` }} />
            <i className="unproductive" style={{ width: `${(unproductive / total) * 100}%` }} />
          </>
        )}
      </div>
      <div className="legend">
        {(
          [
            ["productive", productive],
            ["unproductive", unproductive],
          ] as const
        ).map(([v, s]) => (
          <span key={v} className={`legend-item ${v}`}>
            <i className="vdot" />
            {verdictLabel(v, root)} <span className="muted">{t("panel.share", { duration: formatDuration(s, t.locale), pct: pct(s) })}</span>
          </span>
        ))}
      </div>
      {scope === "today" && longestStreak > 0 && (
        <p className="longest">
          {t("panel.longestStreak")} <b>{formatDuration(longestStreak, t.locale)}</b>
        </p>
      )}
    </div>
  );
}

function ScoreBlock({ detail, loading }: { detail: SessionDetail | undefined; loading: boolean }) {
  const t = useTranslator("desktop");
  const score = detail?.focusScore ?? null;
  const avg = detail?.averageFocusScore ?? null;
  const d = score !== null && avg !== null ? score - avg : null;
  const note = d === null ? "panel.averageLater" : d > 0 ? "panel.higher" : d < 0 ? "panel.lower" : "panel.onAverage";
  return (
    <div className="card score">
      <h3 title={t("panel.scoreHint")}>{t("panel.scoreTitle")}</h3>
      <div className="score-row">
        <span className={`score-num${loading && !detail ? " faded" : ""}`}>{score === null ? "—" : score}</span>
        {d !== null && d !== 0 && (
          <span className={`delta ${d > 0 ? "up" : "down"}`} title={t(d > 0 ? "panel.deltaAbove" : "panel.deltaBelow", { n: Math.abs(d) })}>
            {d > 0 ? "↑" : "↓"} {Math.abs(d)}
          </span>
        )}
      </div>
      <p className="muted">{t(note)}</p>
    </div>
  );
}
