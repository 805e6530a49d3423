import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { ThemeSync, applyTheme, normalizeThemeChoice, readThemeChoice, resolveTheme, systemPrefersDark, themeCookie, watchThemeChanges } from "./theme";

/** A controllable "(prefers-color-scheme: dark)". */
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const mq = {
    get matches() {
      return dark;
    },
    media: "(prefers-color-scheme: dark)",
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = (() => mq) as unknown as typeof window.matchMedia;
  return {
    set(next: boolean) {
      dark = next;
      listeners.forEach((l) => l());
    },
    listeners,
  };
}

const html = document.documentElement;
const shown = () => [html.getAttribute("data-theme"), html.style.colorScheme];

function otherWindowStores(value: string | null, key = "kestrum-theme", area: Storage = localStorage) {
  if (value === null) localStorage.removeItem(key);
  else localStorage.setItem(key, value);
  window.dispatchEvent(new StorageEvent("storage", { key, newValue: value, storageArea: area }));
}

beforeEach(() => {
  localStorage.clear();
  html.removeAttribute("data-theme");
  html.style.colorScheme = "";
});
afterEach(() => {
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe("theme choice", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["Dark", "system"],
    ["LIGHT", "system"],
    [" dark", "system"],
    ["", "system"],
    [null, "system"],
    [undefined, "system"],
    ["{\"theme\":\"dark\"}", "system"],
  ])("%j normalises to %s", (text, expected) => {
    expect(normalizeThemeChoice(text)).toBe(expected);
  });

  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("%s with a dark system %s resolves to %s", (choice, systemDark, expected) => {
    expect(resolveTheme(choice, systemDark)).toBe(expected);
  });

  it("reads garbage or unreadable storage as system", () => {
    localStorage.setItem("kestrum-theme", "\u0000garbage");
    expect(readThemeChoice()).toBe("system");
    const original = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error("denied");
    };
    try {
      expect(readThemeChoice()).toBe("system");
    } finally {
      Storage.prototype.getItem = original;
    }
  });

  it("without media queries the system is light", () => {
    expect(systemPrefersDark()).toBe(false);
    expect(applyTheme("system")).toBe("light");
    expect(watchThemeChanges()).toBeTypeOf("function");
  });
});

describe("themeCookie", () => {
  it.each([
    [undefined, "kestrum-theme=dark;path=/;max-age=31536000;samesite=lax"],
    ["http:", "kestrum-theme=dark;path=/;max-age=31536000;samesite=lax"],
    ["https:", "kestrum-theme=dark;path=/;max-age=31536000;samesite=lax;secure"],
    ["kestrum:", "kestrum-theme=dark;path=/;max-age=31536000;samesite=lax"],
  ])("on a %s page: %s", (protocol, expected) => {
    expect(themeCookie("kestrum-theme", "dark", protocol)).toBe(expected);
  });
});

describe("applyTheme", () => {
  it("switches the page, writes both cookies and stores the choice", () => {
    fakeSystemScheme(true);
    expect(applyTheme("system")).toBe("dark");
    expect(shown()).toEqual(["dark", "dark"]);
    expect(localStorage.getItem("kestrum-theme")).toBe("system");
    expect(document.cookie).toContain("kestrum-theme=system");
    expect(document.cookie).toContain("kestrum-resolved=dark");
    expect(applyTheme("light")).toBe("light");
    expect(shown()).toEqual(["light", "light"]);
    expect(document.cookie).toContain("kestrum-resolved=light");
  });

  it("still switches when storage refuses the write", () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("quota");
    };
    try {
      expect(applyTheme("dark", false)).toBe("dark");
      expect(shown()).toEqual(["dark", "dark"]);
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(localStorage.getItem("kestrum-theme")).toBeNull();
  });
});

describe("watchThemeChanges", () => {
  it("follows the system while the choice is system, and stops after a toggle", () => {
    const system = fakeSystemScheme(true);
    applyTheme("system");
    const stop = watchThemeChanges();
    system.set(false);
    expect(shown()).toEqual(["light", "light"]);
    applyTheme("dark");
    system.set(false);
    system.set(true);
    system.set(false);
    expect(shown()).toEqual(["dark", "dark"]);
    stop();
    expect(system.listeners.size).toBe(0);
  });

  it.each<[string, string | null, string, Storage | undefined, string]>([
    ["the other window chose dark", "dark", "kestrum-theme", undefined, "dark"],
    ["a removed key is system", null, "kestrum-theme", undefined, "light"],
    ["garbage is system", "Dark", "kestrum-theme", undefined, "light"],
    ["other keys are ignored", "dark", "kestrum.ask.skipped", undefined, "unchanged"],
    ["session storage is ignored", "dark", "kestrum-theme", sessionStorage, "unchanged"],
  ])("%s", (_name, value, key, area, expected) => {
    fakeSystemScheme(false);
    applyTheme("light");
    html.setAttribute("data-theme", "unchanged");
    const stop = watchThemeChanges();
    otherWindowStores(value, key, area ?? localStorage);
    expect(html.getAttribute("data-theme")).toBe(expected);
    stop();
  });

  it("ignores the clearing of the whole storage", () => {
    fakeSystemScheme(false);
    applyTheme("dark");
    const stop = watchThemeChanges();
    window.dispatchEvent(new StorageEvent("storage", { key: null, storageArea: localStorage }));
    expect(shown()).toEqual(["dark", "dark"]);
    stop();
  });
});

describe("ThemeSync", () => {
  it("applies the stored choice on mount and stops following on unmount", () => {
    const system = fakeSystemScheme(true);
    localStorage.setItem("kestrum-theme", "garbage");
    const { unmount } = render(<ThemeSync />);
    expect(shown()).toEqual(["dark", "dark"]);
    expect(localStorage.getItem("kestrum-theme")).toBe("system");
    system.set(false);
    expect(shown()).toEqual(["light", "light"]);
    unmount();
    expect(system.listeners.size).toBe(0);
  });
});
