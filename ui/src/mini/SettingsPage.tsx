// The widget's settings page: start at login, the browser extension, capture setup, privacy, account.
import { useEffect, useState } from "react";
import { core, useTranslator } from "../shared";
import { readConfig, type Config, type SessionSnapshot } from "../bridge/replies";
import { setupCard, updateTexts, useCaptureSetup, type Update } from "../views/UpdateRow";
import type { WidgetActions } from "./actions";
import { PageTitle, PanelFrame, PanelHeader } from "./chrome";
import { Icon } from "./icons";

/** What the switches show until the Config arrives: its defaults. */
const NO_CONFIG = readConfig({}) as Config;

function Switch({ on, label, onClick }: { on: boolean; label: string; onClick: () => void }) {
  return (
    <button type="button" className={`switch${on ? " on" : ""}`} aria-pressed={on} aria-label={label} onClick={onClick}>
      <i />
    </button>
  );
}

function Row({ title, hint, children, className }: { title: string; hint?: string; children?: React.ReactNode; className?: string }) {
  return (
    <div className={`row${className ? ` ${className}` : ""}`}>
      <div className="row-text">
        <div className="row-title">{title}</div>
        {hint && <div className="row-hint">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

export function SettingsPage({ session, up, extensionActive, update, actions }: { session: SessionSnapshot | null | undefined; up: boolean; extensionActive: boolean; update: Update; actions: WidgetActions }) {
  const t = useTranslator("desktop");
  const [config, setConfig] = useState<Config | null>(null);
  const [armed, setArmed] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const { support } = useCaptureSetup();

  // A setting's command answers the Config: success shows it and clears the alert, failure sets it.
  const run = (reply: Promise<Config>) => {
    reply.then(
      (next) => {
        setConfig(next);
        actions.ok();
      },
      () => actions.fail(),
    );
  };

  useEffect(() => {
    let live = true;
    core.getConfig().then(
      (reply) => {
        if (!live) return;
        setConfig(reply);
        actions.ok();
      },
      () => live && actions.fail(),
    );
    core.appVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
    // Once when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const { autostart, screenshots, ocr, chat_project_matching: chat } = config ?? NO_CONFIG;
  const screen = support?.screen === true;
  const setup = support ? setupCard(support.setup, t) : null;
  const showUpdate = update.check.version !== null || update.check.required;
  const updateText = showUpdate ? updateTexts(update.check, update.state, t) : null;
  const installing = update.state === "installing";

  const logout = () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    core.unpair().then(
      () => actions.signedOut(),
      () => actions.fail(),
    );
  };

  return (
    <PanelFrame className="settings-panel" label={t("settings.title")} up={up}>
      <PanelHeader session={session} actions={actions} settingsPressed />
      <PageTitle title={t("settings.title")} line={t("settings.subtitle")} onBack={actions.closeSettings} />
      <div className="panel-body">
        {updateText && (
          <section className="set-section" data-section="update">
            <h4>{t("update.section")}</h4>
            <div className="group">
              {update.check.version !== null ? (
                <button type="button" className="row row-btn" aria-label={t("update.restartToUpdate")} disabled={installing} onClick={update.install}>
                  <Icon name="update" />
                  <span className="row-text">
                    <span className="row-title">{updateText.title}</span>
                    <span className="row-hint">{installing ? t("update.updating") : updateText.detail}</span>
                  </span>
                  <Icon name="right" />
                </button>
              ) : (
                <div className="row">
                  <Icon name="update" />
                  <span className="row-text">
                    <span className="row-title">{updateText.title}</span>
                    <span className="row-hint">{updateText.detail}</span>
                  </span>
                </div>
              )}
            </div>
          </section>
        )}
        <section className="set-section" data-section="general">
          <h4>{t("settings.general")}</h4>
          <div className="group">
            <Row title={t("settings.launchOnLogin")} hint={t("settings.launchHint")}>
              <Switch on={autostart} label={t("settings.launchOnLogin")} onClick={() => run(core.setAutostart(!autostart))} />
            </Row>
            <Row title={t("settings.extension")} hint={t(extensionActive ? "settings.extensionOn" : "settings.extensionOff")}>
              <span className={`status-word${extensionActive ? " on" : ""}`}>{t(extensionActive ? "settings.on" : "settings.off")}</span>
            </Row>
          </div>
        </section>
        {setup && (
          <section className="set-section" data-section="setup">
            <h4>{t("settings.setup")}</h4>
            <div className="group">
              <Row title={setup.title} hint={setup.detail} />
            </div>
          </section>
        )}
        <section className="set-section" data-section="privacy">
          <h4>{t("settings.privacy")}</h4>
          <div className="group">
            {screen && (
              <>
                <Row title={t("settings.screenshots")} hint={t("settings.screenshotsHint")}>
                  <Switch on={screenshots} label={t("settings.screenshots")} onClick={() => run(core.setPrivacy(!screenshots, ocr))} />
                </Row>
                <Row title={t("settings.ocr")} hint={t("settings.ocrHint")}>
                  <Switch on={ocr} label={t("settings.ocr")} onClick={() => run(core.setPrivacy(screenshots, !ocr))} />
                </Row>
              </>
            )}
            <Row title={t("settings.chatProjects")} hint={t("settings.chatProjectsHint")}>
              <Switch on={chat} label={t("settings.chatProjects")} onClick={() => run(core.setChatProjectMatching(!chat))} />
            </Row>
          </div>
        </section>
        <section className="set-section" data-section="account">
          <h4>{t("settings.account")}</h4>
          <div className="group">
            <button type="button" className="row row-btn" onClick={actions.openDashboard}>
              <span className="row-text">
                <span className="row-title">{t("settings.openKestrum")}</span>
                <span className="row-hint">{t("settings.openHint")}</span>
              </span>
              <Icon name="right" />
            </button>
            {config?.device_token ? (
              <button
                type="button"
                className={`row row-btn danger${armed ? " armed" : ""}`}
                aria-label={t(armed ? "settings.confirmLogout" : "settings.logout")}
                onClick={logout}
                onBlur={() => setArmed(false)}
              >
                <span className="row-text">
                  <span className="row-title">{t(armed ? "settings.clickAgain" : "settings.logout")}</span>
                  <span className="row-hint">{t("settings.logoutHint")}</span>
                </span>
              </button>
            ) : null}
          </div>
        </section>
        {version !== null && <p className="version">Kestrum {version}</p>}
      </div>
    </PanelFrame>
  );
}
