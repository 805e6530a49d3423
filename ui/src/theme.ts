// Theme choice ("light", "dark", "system"), its storage shared by both windows, and the page switch.
import { useEffect } from "react";

export type ThemeChoice = "light" | "dark" | "system";
export type ResolvedTheme = "light" | "dark";

export const THEME_STORAGE_KEY = "kestrum-theme";
export const THEME_COOKIE_MAX_AGE = 31536000;
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function normalizeThemeChoice(text: unknown): ThemeChoice {
  return text === "light" || text === "dark" || text === "system" ? text : "system";
}

export function resolveTheme(choice: ThemeChoice, systemDark: boolean): ResolvedTheme {
  if (choice === "dark") return "dark";
  if (choice === "light") return "light";
  return systemDark ? "dark" : "light";
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

export function systemPrefersDark(): boolean {
  return darkQuery()?.matches === true;
}

/** The cookie text; "secure" only on a page served over https (`protocol` defaults to the page's). */
export function themeCookie(name: string, value: string, protocol: string = typeof location !== "undefined" ? location.protocol : ""): string {
  const secure = protocol === "https:" ? ";secure" : "";
  return `${name}=${value};path=/;max-age=${THEME_COOKIE_MAX_AGE};samesite=lax${secure}`;
}

export function readThemeChoice(): ThemeChoice {
  try {
    return normalizeThemeChoice(window.localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return "system";
  }
}

/** Switches the page to the choice, writes both cookies and stores the choice; gives the resolved theme. */
export function applyTheme(choice: ThemeChoice, systemDark: boolean = systemPrefersDark()): ResolvedTheme {
  const resolved = resolveTheme(choice, systemDark);
  const root = document.documentElement;
  root.setAttribute("data-theme", resolved);
  root.style.colorScheme = resolved;
  try {
    document.cookie = themeCookie("kestrum-theme", choice);
    document.cookie = themeCookie("kestrum-resolved", resolved);
  } catch {
    // cookies refused: the page still switches
  }
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, choice);
  } catch {
    // storage refused: the stored choice stays as it was
  }
  return resolved;
}

/** Follows the system scheme (while the choice is "system") and the other window's choice. */
export function watchThemeChanges(): () => void {
  const mq = darkQuery();
  if (!mq) return () => {};
  const onScheme = () => {
    if (readThemeChoice() === "system") applyTheme("system", mq.matches);
  };
  const onStorage = (e: StorageEvent) => {
    if (e.key !== THEME_STORAGE_KEY) return;
    try {
      if (e.storageArea && e.storageArea !== window.localStorage) return;
    } catch {
      return;
    }
    applyTheme(normalizeThemeChoice(e.newValue), mq.matches);
  };
  mq.addEventListener("change", onScheme);
  window.addEventListener("storage", onStorage);
  return () => {
    mq.removeEventListener("change", onScheme);
    window.removeEventListener("storage", onStorage);
  };
}

/** Renders nothing; applies the stored choice on mount and follows changes until unmount. */
export function ThemeSync(): null {
  useEffect(() => {
    applyTheme(readThemeChoice());
    return watchThemeChanges();
  }, []);
  return null;
}
