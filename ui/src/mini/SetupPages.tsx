// The pages that set the computer up from the widget: sign-in, ready and the extension prompt.
import { useState, type ReactNode } from "react";
import { core, useTranslator } from "../shared";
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

/** A call the page waits for: busy until it settles (one at a time), failed after a failure. */
function useBusyCall() {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const run = (call: () => Promise<unknown>, onDone?: () => void) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    call()
      .then(onDone, () => setFailed(true))
      .finally(() => setBusy(false));
  };
  return { busy, failed, fail: () => setFailed(true), run };
}

/** What the sign-in and ready pages show above their foot: badge and features, with their classes. */
const SETUP_PAGES = {
  signIn: {
    className: "signin",
    badge: (
      <span className="mark-badge">
        <img className="kq-invert" src={brandMark} alt="" />
      </span>
    ),
    features: [["clock", "tracking"], ["spark", "classify"], ["chart", "insights"]] as [IconName, string][],
    featuresClass: "features",
  },
  ready: {
    className: "ready",
    badge: (
      <span className="mark-badge check">
        <Icon name="check" />
      </span>
    ),
    features: [["clock", "tracking"], ["spark", "classify"], ["lock", "private"]] as [IconName, string][],
    featuresClass: "features card",
  },
};

/** The sign-in and ready pages: the head, a badge, the title and text, three features, the failure alert, the foot. */
function SetupFrame(p: { page: keyof typeof SETUP_PAGES; chip?: { cls: string; text: string }; actions: WidgetActions; up: boolean; failed: boolean; children: ReactNode }) {
  const t = useTranslator("desktop");
  const shown = SETUP_PAGES[p.page];
  return (
    <PanelFrame className={shown.className} label={t(`${p.page}.region`)} up={p.up}>
      <SetupHead chip={p.chip} actions={p.actions} onClose={p.actions.close} />
      <div className="setup-body">
        {shown.badge}
        <h2>{t(`${p.page}.title`)}</h2>
        <p className="muted">{t(`${p.page}.text`)}</p>
        <ul className={shown.featuresClass}>
          {shown.features.map(([icon, key]) => (
            <Feature key={key} icon={icon} title={t(`${p.page}.${key}Title`)} text={t(`${p.page}.${key}Text`)} />
          ))}
        </ul>
        {p.failed && (
          <p className="setup-alert" role="alert">
            {t(`${p.page}.failed`)}
          </p>
        )}
      </div>
      <div className="setup-foot">{p.children}</div>
    </PanelFrame>
  );
}

export function SignInPage({ up, actions }: { up: boolean; actions: WidgetActions }) {
  const t = useTranslator("desktop");
  const { busy, failed, run } = useBusyCall();
  return (
    <SetupFrame page="signIn" actions={actions} up={up} failed={failed}>
      <Cta busy={busy} onClick={() => run(core.startConnect)}>
        <Icon name="out" />
        {busy ? t("connect.opening") : t("signIn.continue")}
        <Icon name="arrow" />
      </Cta>
      <p className="fine">{t("signIn.fine")}</p>
    </SetupFrame>
  );
}

export function ReadyPage({ up, actions, reloadStatus }: { up: boolean; actions: WidgetActions; reloadStatus: () => void }) {
  const t = useTranslator("desktop");
  const { busy, failed, fail, run } = useBusyCall();
  return (
    <SetupFrame page="ready" chip={{ cls: "on", text: t("ready.connected") }} actions={actions} up={up} failed={failed}>
      <Cta busy={busy} onClick={() => run(core.startSession, reloadStatus)}>
        <Icon name="play" />
        {busy ? t("ready.starting") : t("ready.start")}
        <Icon name="arrow" />
      </Cta>
      <button type="button" className="btn ghost" onClick={() => void core.openDashboard().catch(fail)}>
        <img src={brandMark} alt="" className="btn-mark kq-invert" />
        {t("ready.openKestrum")}
        <Icon name="out" />
      </button>
    </SetupFrame>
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
