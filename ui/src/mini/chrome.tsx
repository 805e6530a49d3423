// The widget's frame: the dot, the pill, the panel header and the failure alert.
import { createContext, useContext } from "react";
import { appIconWhiteUrl, brandMark, ThemeToggle, wordmarkUrl } from "../views/UpdateRow";
import { formatElapsedClock, useTranslator } from "../shared";
import type { WidgetActions } from "./actions";
import { FIXED_WAVE, clockSeconds, focusBand, pillLabelKey, stateChip, waveBars, type Derived } from "./derive";
import { Icon } from "./icons";
import type { SessionSnapshot } from "../bridge/replies";

export function Dot({ derived, aiActive, question, onClick, onPointerDown }: { derived: Derived; aiActive: boolean; question: boolean; onClick: () => void; onPointerDown: (e: React.PointerEvent) => void }) {
  const t = useTranslator("desktop");
  const tone = derived.signedOut ? "warn" : derived.tracking ? "on" : "off";
  return (
    <button
      type="button"
      className={`dot ${tone}`}
      data-mode="dot"
      title={t(`dot.title${derived.stateWord}`)}
      aria-label={t(`dot.open${derived.stateWord}`)}
      onClick={onClick}
      onPointerDown={onPointerDown}
    >
      <img className="dot-mark kq-invert" src={appIconWhiteUrl} alt="" draggable={false} />
      {aiActive && <span className="badge ai" data-badge="ai" />}
      {question && <span className="badge ask" data-badge="question" />}
    </button>
  );
}

export interface PillProps {
  derived: Derived;
  session: SessionSnapshot | null | undefined;
  score: number | null;
  now: number;
  todaySec: number;
  sampleAt: number | null;
  open: boolean;
  onMark: () => void;
  onFace: () => void;
  onPointerDown: (e: React.PointerEvent) => void;
  /** The failure alert, drawn in the places of the wave and the focus band's word, so the clock and the score stay in view. */
  alert?: React.ReactNode;
  /** The pill form of a pending question, beside the clock in place of the wave and the score. */
  question?: React.ReactNode;
}

export function Pill({ derived, session, score, now, todaySec, sampleAt, open, onMark, onFace, onPointerDown, alert, question }: PillProps) {
  const t = useTranslator("desktop");
  const { signedOut, ready } = derived;
  const state = session?.state;
  const secs = clockSeconds({ session, now, todaySec, sampleAt, signedOut, ready });
  const clock = formatElapsedClock(secs);
  const labelKey = pillLabelKey(state, score, signedOut, ready);
  const bars = waveBars(signedOut || ready ? FIXED_WAVE : session?.wave);
  const live = state === "active" && !signedOut && !ready;
  const dim = !signedOut && !ready && state !== "active" && state !== "idle";
  const band = focusBand(score);
  const which = signedOut ? "SignIn" : ready ? "Confirmation" : "Session";
  const faceLabel = t(`pill.${open ? "hide" : "show"}${which}`);
  return (
    <div className={`pill${open ? " open" : ""}${question ? " asking" : ""}${alert ? " alerting" : ""}`} data-mode-pill onPointerDown={onPointerDown}>
      <button type="button" className="pill-mark" aria-label={t(open ? "pill.collapseToBar" : "pill.collapseToDot")} onClick={onMark}>
        <img className="kq-invert" src={brandMark} alt="" draggable={false} />
      </button>
      <button type="button" className="pill-face" aria-expanded={open} title={faceLabel} onClick={onFace}>
        <span className="sr-only">{faceLabel}</span>
        <span className={`pill-time${dim ? " dim" : ""}`}>
          <span className="pill-label">{labelKey ? t(labelKey) : "Kestrum"}</span>
          <span className="pill-clock" aria-label={t("pill.sessionTime", { time: clock })}>
            {clock}
          </span>
        </span>
        {alert ?? (
          <span className={`wave${live ? " live" : ""}${dim ? " dim" : ""}`} aria-hidden="true">
            {bars.map((h, i) => (
              <i key={i} style={{ height: `${h}%` }} />
            ))}
          </span>
        )}
        <span className="pill-right">
          {signedOut ? (
            <span className="chip warn">{t("pill.notSignedIn")}</span>
          ) : ready ? (
            <>
              <span className="pill-score">100%</span>
              <span className="band flow">
                <i />
                {t("pill.connected")}
              </span>
            </>
          ) : (
            <>
              <span className="pill-score">{score === null ? "—" : score}</span>
              <span className={`band ${band.tone}`}>
                <i />
                {t(band.key)}
              </span>
            </>
          )}
        </span>
        <Icon name="chevron" className="pill-chevron" />
      </button>
      {question}
    </div>
  );
}

export function FailureAlert() {
  const t = useTranslator("desktop");
  return (
    <span className="widget-alert" role="alert">
      {t("widget.failed")}
    </span>
  );
}

/** The head shared by the session, recent-activity and settings pages. */
export function PanelHeader({ session, actions, settingsPressed }: { session: SessionSnapshot | null | undefined; actions: WidgetActions; settingsPressed?: boolean }) {
  const t = useTranslator("desktop");
  const chip = stateChip(session);
  return (
    <div className="panel-head">
      <img className="head-mark kq-invert" src={brandMark} alt="" />
      <img className="wordmark kq-invert" src={wordmarkUrl} alt="Kestrum" />
      <span className={`state-chip ${chip.cls}`}>{t(chip.key)}</span>
      <span className="head-tools">
        <ThemeToggle labels={{ toggle: t("theme.toggle"), light: t("theme.light"), dark: t("theme.dark") }} />
        <HeadButton label={t("panel.settings")} icon="gear" pressed={settingsPressed ?? false} onClick={actions.openSettings} />
        <HeadButton label={t("panel.close")} icon="close" onClick={actions.close} />
      </span>
    </div>
  );
}

export function HeadButton({ label, icon, onClick, pressed }: { label: string; icon: "gear" | "close"; onClick: () => void; pressed?: boolean }) {
  return (
    <button type="button" className="head-btn" aria-label={label} title={label} aria-pressed={pressed} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

/** Whether the failure alert shows: the widget's shell provides it around the panel. */
export const PanelFailure = createContext(false);

/** The panel's frame: its box, caret, the failure alert on the side next to the pill, and its pages' content. */
export function PanelFrame({ className, label, up, children }: { className?: string; label: string; up: boolean; children: React.ReactNode }) {
  const failure = useContext(PanelFailure);
  return (
    <section className={`panel${className ? ` ${className}` : ""}${up ? " up" : ""}`} aria-label={label}>
      <span className="caret" aria-hidden="true" />
      {failure && <FailureAlert />}
      {children}
    </section>
  );
}

/** The title row of the recent-activity and settings pages: back button, heading, a line, extras. */
export function PageTitle({ title, line, onBack, children }: { title: string; line: string; onBack: () => void; children?: React.ReactNode }) {
  const t = useTranslator("desktop");
  return (
    <div className="page-title">
      <button type="button" className="back" aria-label={t("panel.back")} onClick={onBack}>
        <Icon name="back" />
      </button>
      <div>
        <h2>{title}</h2>
        <p className="muted">{line}</p>
      </div>
      {children}
    </div>
  );
}
