// The settings section of Home: every switch sends its command with values from the Config held at
// the click; the checkboxes follow the held Config, so a failed command leaves them as stored.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { core, errorText, useMounted, useTranslator } from "../shared";
import type { CaptureSupport, Config } from "../bridge/replies";
import { COPY_FEEDBACK_MS } from "./model";

export interface SettingsProps {
  config: Config;
  setConfig: (config: Config) => void;
  setActionError: (error: string | null) => void;
  support: CaptureSupport | null;
}

function Check({ checked, onToggle, label, hint, name }: { checked: boolean; onToggle: () => void; label: string; hint: string; name: string }) {
  return (
    <label className="check">
      <input type="checkbox" name={name} checked={checked} onChange={onToggle} />
      <span>
        {label}
        <span className="fine block">{hint}</span>
      </span>
    </label>
  );
}

/** Writes a text to the system clipboard; false when the page may not or the write fails. */
async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function Settings({ config, setConfig, setActionError, support }: SettingsProps) {
  const t = useTranslator("desktop");
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const live = useMounted();
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const send = (reply: Promise<Config>) => {
    reply.then(
      (next) => {
        setConfig(next);
        setActionError(null);
      },
      (e) => setActionError(errorText(e)),
    );
  };

  const copy = () => {
    void writeClipboard(config.listener_key).then((ok) => {
      if (!ok || !live.current) return;
      setCopied(true);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setCopied(false);
      }, COPY_FEEDBACK_MS);
      timers.current.add(timer);
    });
  };

  let privacy: ReactNode;
  if (support?.screen === true) {
    privacy = (
      <>
        <Check
          name="screenshots"
          checked={config.screenshots}
          onToggle={() => send(core.setPrivacy(!config.screenshots, config.ocr))}
          label={t("home.screenshots")}
          hint={t("home.screenshotsHint")}
        />
        <Check
          name="ocr"
          checked={config.ocr}
          onToggle={() => send(core.setPrivacy(config.screenshots, !config.ocr))}
          label={t("home.ocr")}
          hint={t("home.ocrHint")}
        />
        <p className="fine">{t("home.captureNote")}</p>
      </>
    );
  } else {
    privacy = <p className="fine">{t("home.noCapture")}</p>;
  }

  return (
    <details className="kq-card card settings">
      <summary>{t("home.settings")}</summary>
      <div className="settings-body">
        <Check name="autostart" checked={config.autostart} onToggle={() => send(core.setAutostart(!config.autostart))} label={t("home.autostart")} hint={t("home.autostartHint")} />
        <span className="kq-label">{t("home.privacy")}</span>
        {privacy}
        <Check
          name="chat_project_matching"
          checked={config.chat_project_matching}
          onToggle={() => send(core.setChatProjectMatching(!config.chat_project_matching))}
          label={t("home.chatProjects")}
          hint={t("home.chatProjectsHint")}
        />
        <span className="kq-label">{t("home.extensionTitle")}</span>
        <p className="fine">{t("home.extensionKey")}</p>
        <div className="row">
          <code>{config.listener_key}</code>
          <button type="button" className="kq-btn-ghost" onClick={copy}>
            {copied ? t("home.copied") : t("home.copy")}
          </button>
        </div>
      </div>
    </details>
  );
}
