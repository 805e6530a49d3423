import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../bridge/fake-bridge.js";
import { LocaleProvider, englishDesktopTranslator, getCurrentLocale, makeTranslator, useCoreLocale, useTranslator, useUiLocale } from "./translator";
import { LOCALE_TABLES, type MessageTree } from "./tables";
import { formatDuration } from "../formats";

const messages: MessageTree = {
  desktop: { home: { hi: "Hallo {name}", bad: "kaputt {name", group: { inner: "x" } }, only: { de: "nur" } },
  categories: { coding: "Programmieren" },
};
const fallback: MessageTree = {
  desktop: { home: { hi: "Hello {name}", onlyEn: "{n, plural, one {# item} other {# items}}" } },
  categories: { email: "Email" },
};

describe("makeTranslator", () => {
  const t = makeTranslator({ locale: "de", messages, fallback, namespace: "desktop" });
  const bare = makeTranslator({ locale: "de", messages, fallback });

  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ["found in the locale", "home.hi", { name: "Ana" }, "Hallo Ana"],
    ["no values", "home.hi", undefined, "Hallo "],
    ["English fallback, formatted with the translator's locale", "home.onlyEn", { n: 1234 }, "1.234 items"],
    ["malformed message shows its text", "home.bad", { name: "x" }, "kaputt {name"],
    ["a group is no message", "home.group", undefined, "desktop.home.group"],
    ["a path through a string", "home.hi.deeper", undefined, "desktop.home.hi.deeper"],
    ["missing everywhere", "nope.key", undefined, "desktop.nope.key"],
    ["inherited member is no message", "home.constructor", undefined, "desktop.home.constructor"],
  ])("%s", (_name, key, values, expected) => {
    expect(t(key, values)).toBe(expected);
  });

  it("reaches both namespaces without a namespace", () => {
    expect(bare("categories.coding")).toBe("Programmieren");
    expect(bare("categories.email")).toBe("Email");
    expect(bare("categories.nothing")).toBe("categories.nothing");
    expect(bare.has("desktop.only.de")).toBe(true);
    expect(t.has("home.onlyEn")).toBe(true);
    expect(t.has("home.group")).toBe(false);
    expect(t.locale).toBe("de");
  });

  it("rich: bold renderer, missing key and malformed message", () => {
    const b = (c: React.ReactNode) => <b>{c}</b>;
    const { container } = render(
      <div>
        <p>{englishDesktopTranslator.rich("project.question", { b }, { name: "api" })}</p>
        <p>{englishDesktopTranslator.rich("nope", { b })}</p>
        <p>{t.rich("home.bad", { b })}</p>
      </div>,
    );
    const ps = container.querySelectorAll("p");
    expect(ps[0].innerHTML).toBe("Track <b>api</b> as a project?");
    expect(ps[1].textContent).toBe("desktop.nope");
    expect(ps[2].textContent).toBe("kaputt {name");
  });

  it("English has no fallback: a missing key shows its full key", () => {
    expect(englishDesktopTranslator("home.notThere")).toBe("desktop.home.notThere");
    expect(englishDesktopTranslator("home.buffered", { count: 2 })).toBe("2 moments kept safe — they'll sync by themselves.");
  });
});

describe("useTranslator outside a provider", () => {
  it("uses English and keeps the same object", () => {
    const seen: unknown[] = [];
    function Probe() {
      const t = useTranslator("desktop");
      seen.push(t);
      return <span>{t("theme.toggle")}</span>;
    }
    const { rerender } = render(<Probe />);
    rerender(<Probe />);
    expect(screen.getByText("Dark mode")).toBeTruthy();
    expect(seen[0]).toBe(seen[1]);
  });
});

describe("LocaleProvider", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge(window, { label: "main" });
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-AT", "en"]);
  });
  afterEach(() => {
    delete window.__KESTRUM_IPC__;
    document.documentElement.lang = "en";
  });

  function View({ core }: { core: unknown }) {
    useCoreLocale(core);
    const t = useTranslator("desktop");
    const locale = useUiLocale();
    return (
      <p>
        {locale}|{t("theme.toggle")}|{formatDuration(3725)}
      </p>
    );
  }

  it("negotiates once, reports it once, and follows the core's locale while it is supported", async () => {
    const { rerender, container } = render(
      <LocaleProvider>
        <View core={undefined} />
      </LocaleProvider>,
    );
    await act(async () => {});
    expect(container.textContent).toBe(`de|${(LOCALE_TABLES.de as any).desktop.theme.toggle}|1 h 02 min`);
    expect(document.documentElement.lang).toBe("de");
    const steps: [unknown, string][] = [
      ["fr", "fr"],
      [null, "de"],
      ["pt-br", "de"],
      ["pt-BR", "pt-BR"],
      ["zh", "de"],
      ["ja", "ja"],
      [undefined, "de"],
    ];
    for (const [core, expected] of steps) {
      rerender(
        <LocaleProvider>
          <View core={core} />
        </LocaleProvider>,
      );
      await act(async () => {});
      expect(container.textContent?.split("|")[0]).toBe(expected);
      expect(document.documentElement.lang).toBe(expected);
      expect(getCurrentLocale()).toBe(expected);
    }
    expect(fake.callsOf("set_ui_locale").map((c) => c.args)).toEqual([{ locale: "de" }]);
  });

  it("a refused or unanswered locale report changes nothing", async () => {
    for (const reply of [{ $error: "boom" }, { $never: true }]) {
      fake.setReply("set_ui_locale", reply);
      const { container, unmount } = render(
        <LocaleProvider>
          <View core={null} />
        </LocaleProvider>,
      );
      await act(async () => {});
      expect(container.textContent?.startsWith("de|")).toBe(true);
      unmount();
    }
  });
});
