// The home screen of a paired device: state chip and theme toggle, the signed-out card, the capture
// setup card, today's time (with the goal ring when a target is set), the dashboard button, the
// tracking row, the update row, the error line and the settings.
import { useState } from "react";
import { core, errorText, formatDuration, useTranslator } from "../shared";
import type { Config, Status } from "../bridge/replies";
import { ThemeToggle, UpdateRow, setupCard, useCaptureSetup } from "../views/UpdateRow";
import type { ConnectFlow } from "./connect";
import { GoalRing } from "./GoalRing";
import { goalProgress } from "./model";
import { BrandRow, ConnectPending, SignInButton } from "./screens";
import { Settings } from "./Settings";

export interface HomeProps {
  config: Config;
  status: Status;
  setConfig: (config: Config) => void;
  refresh: () => void;
  flow: ConnectFlow;
}

function TodayCard({ status }: { status: Status }) {
  const t = useTranslator("desktop");
  const ai = status.ai_today_sec > 0 ? t("home.aiWorked", { duration: formatDuration(status.ai_today_sec) }) : null;
  if (status.target_sec > 0) {
    const goal = goalProgress(status.today_productive_sec, status.target_sec);
    const done = formatDuration(status.today_productive_sec);
    const target = formatDuration(status.target_sec);
    return (
      <div className="kq-card card today-card goal" data-testid="today-card">
        <span className="kq-label">{t("home.productiveToday")}</span>
        <GoalRing pct={goal.pct} near={goal.near} done={goal.done} size={128} stroke={10} className="today-ring" label={t("home.goalRing", { done, goal: target })}>
          <span className="ring-time">{done}</span>
        </GoalRing>
        <p className={goal.near || goal.done ? "goal-line near" : "goal-line"}>
          {goal.done ? t("home.goalMet") : t("home.goalLeft", { left: formatDuration(goal.remainingSec), goal: target })}
        </p>
        <p className="fine" data-testid="tracked">{t("home.trackedToday", { duration: formatDuration(status.today_sec) })}</p>
        {ai !== null && <p className="fine">{ai}</p>}
      </div>
    );
  }
  return (
    <div className="kq-card card today-card" data-testid="today-card">
      <span className="kq-label">{t("home.focusedToday")}</span>
      <div className="big-time">{formatDuration(status.today_sec)}</div>
      {ai !== null ? <p className="ai-line">{ai}</p> : <p className="fine">{t("home.aiEmpty")}</p>}
    </div>
  );
}

export function Home({ config, status, setConfig, refresh, flow }: HomeProps) {
  const t = useTranslator("desktop");
  const [actionError, setActionError] = useState<string | null>(null);
  const { support } = useCaptureSetup();
  const card = setupCard(support?.setup, t);
  const signedOut = status.auth_failed;
  const chip = signedOut ? "warn" : config.tracking ? "on" : "off";
  const chipText = signedOut ? t("home.chipSignedOut") : config.tracking ? t("home.chipTracking") : t("home.chipPaused");
  const waiting = status.buffered + status.buffered_ai;

  const openDashboard = () => {
    core.openDashboard().catch(() => setActionError(t("home.browserFailed", { url: config.server_url })));
  };
  const switchTracking = () => {
    core.setTracking(!config.tracking).then(
      (reply) => {
        setConfig(reply);
        setActionError(null);
        refresh();
      },
      (e) => setActionError(errorText(e)),
    );
  };

  return (
    <div className="app home" data-view="main" data-screen="home">
      <div className="home-head">
        <BrandRow />
        <div className="home-tools">
          <span className={`chip ${chip}`} data-testid="chip">
            {chipText}
          </span>
          <ThemeToggle labels={{ toggle: t("theme.toggle"), light: t("theme.light"), dark: t("theme.dark") }} />
        </div>
      </div>

      {signedOut &&
        (flow.connecting ? (
          <div className="kq-card card">
            <ConnectPending expired={status.connect_state === "expired"} flow={flow} />
          </div>
        ) : (
          <div className="kq-card card signedout" data-testid="signed-out">
            <span className="kq-label">{t("home.signedOutTitle")}</span>
            <p className="muted">{t("home.signedOutText")}</p>
            <SignInButton flow={flow} label={t("home.signInAgain")} className="kq-btn" />
          </div>
        ))}

      {card !== null && (
        <div className="kq-card card row-card" data-testid="setup-card">
          <div>
            <div className="row-title">{card.title}</div>
            <p className="fine">{card.detail}</p>
          </div>
        </div>
      )}

      <TodayCard status={status} />

      <button type="button" className="kq-btn-ghost cta" onClick={openDashboard}>
        {t("home.openDashboard")}
      </button>

      <div className="kq-card card row-card" data-testid="tracking-row">
        <div>
          <div className="row-title">{config.tracking ? t("home.trackingOn") : t("home.trackingPaused")}</div>
          <p className="fine">{config.tracking ? (waiting === 0 ? t("home.allSaved") : t("home.buffered", { count: waiting })) : t("home.nothingWhilePaused")}</p>
        </div>
        <button type="button" className="kq-btn-ghost" onClick={switchTracking}>
          {config.tracking ? t("home.pause") : t("home.resume")}
        </button>
      </div>

      <UpdateRow />

      {actionError !== null && (
        <p role="alert" className="kq-error" data-testid="action-error">
          {actionError}
        </p>
      )}

      <Settings config={config} setConfig={setConfig} setActionError={setActionError} support={support} />

      <p className="fine center">{t("home.closeHint")}</p>
    </div>
  );
}
