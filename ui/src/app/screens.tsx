// The main window's screens other than Home: loading, load error, welcome with the sign-in flow,
// and the one-time all-set screen.
import { core, useTranslator } from "../shared";
import { appIconWhiteUrl, brandMark, wordmarkUrl } from "../views/UpdateRow";
import type { ConnectFlow } from "./connect";

export function BrandRow({ icon = true }: { icon?: boolean }) {
  return (
    <h1 className="kq-wordmark brand-row">
      {icon && <img src={brandMark} width={22} height={28} alt="" className="kq-invert" />}
      <img src={wordmarkUrl} height={17} alt="Kestrum" className="wordmark-text kq-invert" />
    </h1>
  );
}

export function Loading() {
  const t = useTranslator("desktop");
  return (
    <div className="app centered" role="status" data-view="main" data-screen="loading">
      <div className="spin" aria-hidden="true" />
      <span className="sr-only">{t("app.loading")}</span>
    </div>
  );
}

export function LoadError({ error, onRetry }: { error: string; onRetry: () => void }) {
  const t = useTranslator("desktop");
  return (
    <div className="app" data-view="main" data-screen="load-error">
      <BrandRow />
      <div className="kq-card card">
        <p role="alert" className="kq-error">
          {t("app.loadError", { error })}
        </p>
        <button type="button" className="kq-btn" onClick={onRetry}>
          {t("app.tryAgain")}
        </button>
      </div>
    </div>
  );
}

/** The connect panel: waiting for the browser sign-in, or its expired form. */
export function ConnectPending({ expired, flow }: { expired: boolean; flow: ConnectFlow }) {
  const t = useTranslator("desktop");
  if (expired) {
    return (
      <div className="connect-pending" aria-live="polite" data-testid="connect-expired">
        <span className="kq-label">{t("connect.expiredTitle")}</span>
        <p className="muted">{t("connect.expiredText")}</p>
        <button type="button" className="kq-btn" onClick={flow.retry}>
          {t("connect.signInWithBrowser")}
        </button>
      </div>
    );
  }
  return (
    <div className="connect-pending" aria-live="polite" data-testid="connect-waiting">
      <div className="spin" aria-hidden="true" />
      <span className="kq-label">{t("connect.finishTitle")}</span>
      <ol className="steps">
        <li className="done">{t("connect.stepTabOpened")}</li>
        <li>{t("connect.stepSignIn")}</li>
        <li>{t("connect.stepFinishes")}</li>
      </ol>
      <p className="muted">{t("connect.takeYourTime")}</p>
      <button type="button" className="kq-btn-ghost" onClick={flow.cancel}>
        {t("connect.startOver")}
      </button>
    </div>
  );
}

/** The alert after a failed start and the sign-in button (disabled while a start is under way). */
export function SignInButton({ flow, label, className }: { flow: ConnectFlow; label: string; className: string }) {
  const t = useTranslator("desktop");
  return (
    <>
      {flow.failed && (
        <p role="alert" className="kq-error">
          {t("connect.unreachable")}
        </p>
      )}
      <button type="button" className={className} disabled={flow.busy} onClick={flow.start}>
        {flow.busy ? t("connect.opening") : label}
      </button>
    </>
  );
}

export function Welcome({ flow, connectState }: { flow: ConnectFlow; connectState: string | null }) {
  const t = useTranslator("desktop");
  return (
    <div className="app welcome" data-view="main" data-screen="welcome">
      <div className="hero">
        <img src={brandMark} width={58} height={72} alt="" className="hero-mark kq-invert" />
        <BrandRow icon={false} />
        <p className="pitch">{t("welcome.pitch")}</p>
      </div>
      {flow.connecting ? (
        <ConnectPending expired={connectState === "expired"} flow={flow} />
      ) : (
        <>
          <SignInButton flow={flow} label={t("connect.signInWithBrowser")} className="kq-btn cta" />
          <p className="fine center">{t("welcome.fine")}</p>
        </>
      )}
    </div>
  );
}

export function AllSet({ onDone }: { onDone: () => void }) {
  const t = useTranslator("desktop");
  const gotIt = () => {
    onDone();
    void core.quietly(core.getCurrentWindow().hide());
  };
  return (
    <div className="app allset" data-view="main" data-screen="all-set">
      <div className="big-check" aria-hidden="true">
        ✓
      </div>
      <h2>{t("allSet.title")}</h2>
      <p className="pitch">{t("allSet.pitch")}</p>
      <div className="widget-hint">
        <span className="hint-dot">
          <img src={appIconWhiteUrl} width={16} height={16} alt="" className="kq-invert" />
        </span>
        <p className="muted">{t("allSet.widgetHint")}</p>
      </div>
      <button type="button" className="kq-btn cta" onClick={gotIt}>
        {t("allSet.gotIt")}
      </button>
    </div>
  );
}
