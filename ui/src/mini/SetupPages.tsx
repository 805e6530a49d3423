// The pages that set the computer up from the widget: sign-in, ready and the extension prompt.
import { useState, type ReactNode } from "react";
import { call, useTranslator } from "../shared";
import { brandMark, wordmarkUrl } from "../views/UpdateRow";
import type { WidgetActions } from "./actions";
import { HeadButton, PanelFrame } from "./chrome";
import { stateChip } from "./derive";
import { Icon, type IconName } from "./icons";
import type { SessionSnapshot } from "../bridge/replies";

function SetupHead({ chip, actions, onClose }: { chip?: { cls: string; text: string }; actions: WidgetActions; onClose: () => void }) {
  const t = useTranslator("desktop");
  return (
    <div className="panel-head">
      <img className="head-mark kq-invert" src={brandMark} alt="" />
      <img className="wordmark kq-invert" src={wordmarkUrl} alt="Kestrum" />
      {chip && <span className={`state-chip ${chip.cls}`}>{chip.text}</span>}
      <span className="head-tools">
        <HeadButton label={t("panel.settings")} icon="gear" onClick={actions.openSettings} />
        <HeadButton label={t("panel.close")} icon="close" onClick={onClose} />
      </span>
    </div>
  );
}

function Feature({ icon, title, text }: { icon: IconName; title: string; text: string }) {
  return (
    <li className="feature">
      <span className="feature-icon">
        <Icon name={icon} />
      </span>
      <span>
        <b>{title}</b>
        <span className="muted">{text}</span>
      </span>
    </li>
  );
}

function Cta({ busy, onClick, children }: { busy: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="cta" disabled={busy} onClick={onClick}>
      {children}
    </button>
  );
}

export function SignInPage({ up, actions }: { up: boolean; actions: WidgetActions }) {
  const t = useTranslator("desktop");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const go = () => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    call("start_connect")
      .catch(() => setFailed(true))
      .finally(() => setBusy(false));
  };
  return (
    <PanelFrame className="signin" label={t("signIn.region")} up={up}>
      <SetupHead actions={actions} onClose={actions.close} />
      <div className="setup-body">
        <span className="mark-badge">
          <img className="kq-invert" src={brandMark} alt="" />
        </span>
        <h2>{t("signIn.title")}</h2>
        <p className="muted">{t("signIn.text")}</p>
        <ul className="features">
          <Feature icon="clock" title={t("signIn.trackingTitle")} text={t("signIn.trackingText")} />
          <Feature icon="spark" title={t("signIn.classifyTitle")} text={t("signIn.classifyText")} />
          <Feature icon="chart" title={t("signIn.insightsTitle")} text={t("signIn.insightsText")} />
        </ul>
        {failed && (
          <p className="setup-alert" role="alert">
            {t("signIn.failed")}
          </p>
        )}
      </div>
      <div className="setup-foot">
        <Cta busy={busy} onClick={go}>
          <Icon name="out" />
          {busy ? t("connect.opening") : t("signIn.continue")}
          <Icon name="arrow" />
        </Cta>
        <p className="fine">{t("signIn.fine")}</p>
      </div>
    </PanelFrame>
  );
}

export function ReadyPage({ up, actions, reloadStatus }: { up: boolean; actions: WidgetActions; reloadStatus: () => void }) {
  const t = useTranslator("desktop");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const start = () => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    call("start_session")
      .then(reloadStatus, () => setFailed(true))
      .finally(() => setBusy(false));
  };
  const dashboard = () => {
    call("open_dashboard").catch(() => setFailed(true));
  };
  return (
    <PanelFrame className="ready" label={t("ready.region")} up={up}>
      <SetupHead chip={{ cls: "on", text: t("ready.connected") }} actions={actions} onClose={actions.close} />
      <div className="setup-body">
        <span className="mark-badge check">
          <Icon name="check" />
        </span>
        <h2>{t("ready.title")}</h2>
        <p className="muted">{t("ready.text")}</p>
        <ul className="features card">
          <Feature icon="clock" title={t("ready.trackingTitle")} text={t("ready.trackingText")} />
          <Feature icon="spark" title={t("ready.classifyTitle")} text={t("ready.classifyText")} />
          <Feature icon="lock" title={t("ready.privateTitle")} text={t("ready.privateText")} />
        </ul>
        {failed && (
          <p className="setup-alert" role="alert">
            {t("ready.failed")}
          </p>
        )}
      </div>
      <div className="setup-foot">
        <Cta busy={busy} onClick={start}>
          <Icon name="play" />
          {busy ? t("ready.starting") : t("ready.start")}
          <Icon name="arrow" />
        </Cta>
        <button type="button" className="btn ghost" onClick={dashboard}>
          <img src={brandMark} alt="" className="btn-mark kq-invert" />
          {t("ready.openKestrum")}
          <Icon name="out" />
        </button>
      </div>
    </PanelFrame>
  );
}

export function ExtensionPage({ session, needsKey, up, actions, onAnswer }: { session: SessionSnapshot | null | undefined; needsKey: boolean; up: boolean; actions: WidgetActions; onAnswer: (install: boolean) => void }) {
  const t = useTranslator("desktop");
  const [busy, setBusy] = useState(false);
  const app = session?.current_app || t("extension.yourBrowser");
  const chip = stateChip(session);
  const answer = (install: boolean) => {
    if (busy) return;
    setBusy(true);
    onAnswer(install);
  };
  return (
    <PanelFrame className="ready" label={t("extension.region")} up={up}>
      <SetupHead chip={{ cls: chip.cls, text: t(chip.key) }} actions={actions} onClose={() => answer(false)} />
      <div className="setup-body">
        <span className="mark-badge">
          <img className="kq-invert" src={brandMark} alt="" />
        </span>
        <h2>{needsKey ? t("extension.keyTitle") : t("extension.siteTitle", { app })}</h2>
        <p className="muted">{needsKey ? t("extension.keyText", { app }) : t("extension.siteText", { app })}</p>
      </div>
      <div className="setup-foot">
        <Cta busy={busy} onClick={() => answer(true)}>
          {needsKey ? t("extension.showKey") : t("extension.install")}
          <Icon name="arrow" />
        </Cta>
        <button type="button" className="btn ghost" disabled={busy} onClick={() => answer(false)}>
          {t("extension.notNow")}
        </button>
      </div>
    </PanelFrame>
  );
}
