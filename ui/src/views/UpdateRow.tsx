// What both views share beyond the entry module: the brand images, the theme toggle, the capture
// support with its setup card texts, and the update check, install and row.
import { useCallback, useEffect, useMemo, useState } from "react";
import { applyTheme, core, useTranslator, type ResolvedTheme, type Translator } from "../shared";
import type { CaptureSupport, Distribution } from "../bridge/replies";
import wordmarkAsset from "../assets/kestrum-wordmark.svg";
import appIconWhiteAsset from "../assets/app-icon-white.png";

// ---- brand images ----

const MARK_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="376 257 548 682" width="548" height="682" role="img" aria-label="Kestrum">
<defs>
<linearGradient id="kq-gA" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#5c5c5c"/><stop offset="1" stop-color="#1a1a1a"/></linearGradient>
<linearGradient id="kq-gB" x1="1" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8a8a8a"/><stop offset="1" stop-color="#3a3a3a"/></linearGradient>
<linearGradient id="kq-gC" x1="0" y1="1" x2="1" y2="0"><stop offset="0" stop-color="#2a2a2a"/><stop offset="1" stop-color="#6e6e6e"/></linearGradient>
<radialGradient id="kq-gHL" cx=".35" cy=".3" r=".6"><stop offset="0" stop-color="#ffffff" stop-opacity=".45"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient>
<clipPath id="kq-clipC"><path d="M376 257h548v682H376z"/></clipPath>
</defs>
<g clip-path="url(#kq-clipC)">
<path d="M400 300 L650 257 L900 300 L720 560 Z" fill="url(#kq-gA)"/>
<path d="M720 560 L900 300 L924 620 L650 939 Z" fill="url(#kq-gB)"/>
<path d="M400 300 L720 560 L650 939 L376 620 Z" fill="url(#kq-gC)"/>
<path d="M400 300 L650 257 L900 300 L720 560 Z" fill="url(#kq-gHL)"/>
</g>
</svg>`;

/** The product mark, carried in the module (no asset request). */
export const brandMark = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(MARK_SVG)}`;
/** The wordmark ("Kestrum" lettering). */
export const wordmarkUrl: string = wordmarkAsset;
/** The white application icon (512 × 494). */
export const appIconWhiteUrl: string = appIconWhiteAsset;

// ---- theme toggle ----

export interface ThemeToggleLabels {
  toggle: string;
  light: string;
  dark: string;
}

const ENGLISH_THEME_LABELS: ThemeToggleLabels = { toggle: "Dark mode", light: "Light", dark: "Dark" };

function documentTheme(): ResolvedTheme {
  return document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
}

const iconProps = {
  width: 16,
  height: 16,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.8,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export function ThemeToggle({ className, onChange, labels = ENGLISH_THEME_LABELS }: { className?: string; onChange?: (theme: ResolvedTheme) => void; labels?: ThemeToggleLabels }) {
  const [theme, setTheme] = useState<ResolvedTheme>("light");
  useEffect(() => {
    setTheme(documentTheme());
    const observer = new MutationObserver(() => setTheme(documentTheme()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  const dark = theme === "dark";
  const click = () => {
    const next: ResolvedTheme = dark ? "light" : "dark";
    applyTheme(next);
    onChange?.(next);
  };
  return (
    <button type="button" className={className ? `theme-toggle ${className}` : "theme-toggle"} aria-pressed={dark} aria-label={labels.toggle} title={dark ? labels.light : labels.dark} onClick={click}>
      {dark ? (
        <svg {...iconProps} data-icon="moon">
          <path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z" />
        </svg>
      ) : (
        <svg {...iconProps} data-icon="sun">
          <circle cx="12" cy="12" r="4" />
          <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
        </svg>
      )}
    </button>
  );
}

// ---- capture setup ----

/** The capture support of the desktop shell, asked once at mount; none until (and unless) it answers. */
export function useCaptureSetup(): { support: CaptureSupport | null } {
  const [support, setSupport] = useState<CaptureSupport | null>(null);
  useEffect(() => {
    let live = true;
    core.captureSupport().then(
      (reply) => live && setSupport(reply),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return { support };
}

const SETUP_CARDS: Record<string, { title: string; detail: string }> = {
  failed: { title: "setup.failedTitle", detail: "setup.failedDetail" },
};

/** The capture-setup card's texts for a setup word, or null when that word needs no card. */
export function setupCard(setup: string | null | undefined, t: Translator): { title: string; detail: string } | null {
  if (typeof setup !== "string" || !Object.prototype.hasOwnProperty.call(SETUP_CARDS, setup)) return null;
  const keys = SETUP_CARDS[setup];
  return { title: t(keys.title), detail: t(keys.detail) };
}

// ---- update check and install ----

export const UPDATE_CHECK_INTERVAL_MS = 360 * 60 * 1000;
export const UPDATE_REQUIRED_INTERVAL_MS = 600 * 1000;

export interface UpdateCheck {
  version: string | null;
  required: boolean;
  /** A packaged build: its updates come from the store it was installed from. */
  store: boolean;
  /** The Linux package it runs from, whose store the texts name. */
  linuxPackage?: "flatpak" | "snap";
}

/** The available version, the core's update-required flag and the distribution, each checked on its own timer. */
function useUpdateCheck(): UpdateCheck {
  const [version, setVersion] = useState<string | null>(null);
  const [required, setRequired] = useState(false);
  const [distribution, setDistribution] = useState<Distribution>("direct");
  useEffect(() => {
    let live = true;
    core.distribution().then(
      (reply) => live && setDistribution(reply),
      () => {},
    );
    const checkVersion = () => {
      core.checkUpdate().then(
        (version) => live && setVersion(version),
        () => {},
      );
    };
    const checkRequired = () => {
      core.updateRequired().then(
        (flag) => {
          if (!live) return;
          setRequired(flag);
          if (flag) checkVersion();
        },
        () => {},
      );
    };
    checkVersion();
    checkRequired();
    const versionTimer = setInterval(checkVersion, UPDATE_CHECK_INTERVAL_MS);
    const requiredTimer = setInterval(checkRequired, UPDATE_REQUIRED_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(versionTimer);
      clearInterval(requiredTimer);
    };
  }, []);
  return useMemo(
    () => ({
      version,
      required,
      store: distribution !== "direct",
      linuxPackage: distribution === "flatpak" || distribution === "snap" ? distribution : undefined,
    }),
    [version, required, distribution],
  );
}

export type InstallState = "idle" | "installing" | "error";

export interface Update {
  check: UpdateCheck;
  state: InstallState;
  install: () => void;
}

/**
 * The update check with the install of the waiting update: a successful install restarts the program,
 * so only a failure answers.
 */
export function useUpdate(): Update {
  const check = useUpdateCheck();
  const [state, setState] = useState<InstallState>("idle");
  const install = useCallback(() => {
    setState("installing");
    core.installUpdate().then(
      () => {},
      () => setState("error"),
    );
  }, []);
  return useMemo(() => ({ check, state, install }), [check, state, install]);
}

/** Title and detail of the update notice. */
export function updateTexts(check: UpdateCheck, state: InstallState, t: Translator): { title: string; detail: string } {
  if (check.version !== null) {
    const title = t(check.required ? "update.requiredVersion" : "update.ready", { version: check.version });
    const detail = state === "error" ? t("update.failed") : check.required ? t("update.requiredDetail") : t("update.readyDetail");
    return { title, detail };
  }
  const where = !check.store ? "requiredUnsupported" : check.linuxPackage === "flatpak" ? "requiredFlatpak" : check.linuxPackage === "snap" ? "requiredSnap" : "requiredStore";
  return { title: t("update.requiredTitle"), detail: t(`update.${where}`) };
}

/** The main window's update row: hidden while there is nothing to update and nothing required. */
export function UpdateRow() {
  const t = useTranslator("desktop");
  const { check, state, install } = useUpdate();
  if (check.version === null && !check.required) return null;
  const { title, detail } = updateTexts(check, state, t);
  return (
    <div className="kq-card card row-card" data-testid="update-row">
      <div>
        <div className="row-title">{title}</div>
        <p className="fine">{detail}</p>
      </div>
      {check.version !== null && (
        <button type="button" className="kq-btn-ghost" disabled={state === "installing"} onClick={install}>
          {state === "installing" ? t("update.updating") : t("update.restart")}
        </button>
      )}
    </div>
  );
}
