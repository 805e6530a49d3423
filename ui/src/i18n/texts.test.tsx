// The interface texts as the views format them.
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { makeTranslator } from "./translator";
import { SUPPORTED_LOCALES } from "./negotiate";
import { LOCALE_TABLES } from "./tables";

const desktop = (locale: (typeof SUPPORTED_LOCALES)[number]) =>
  makeTranslator({ locale, messages: LOCALE_TABLES[locale], fallback: locale === "en" ? null : LOCALE_TABLES.en, namespace: "desktop" });
const en = desktop("en");
const ja = desktop("ja");
const b = (children: ReactNode) => <b>{children}</b>;

describe("English texts", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["home.buffered", { count: 1 }, "1 moment kept safe — it'll sync by itself."],
    ["home.buffered", { count: 2 }, "2 moments kept safe — they'll sync by themselves."],
    ["panel.deltaAbove", { n: 1 }, "1 point above your average"],
    ["panel.deltaAbove", { n: 3 }, "3 points above your average"],
    ["panel.deltaBelow", { n: 1 }, "1 point below your average"],
    ["panel.share", { duration: "0s", pct: 0 }, "0s (0%)"],
    ["home.goalRing", { done: "2h 30m", goal: "6h 00m" }, "2h 30m of your 6h 00m goal"],
    ["extension.siteTitle", { app: en("extension.yourBrowser") }, "See the site, not just Your browser"],
    ["update.requiredUnsupported", {}, "This version of Kestrum is no longer supported. Get the latest from kestrum.example/download."],
    ["app.loadError", { error: "offline" }, "Something went wrong loading Kestrum: offline"],
  ])("%s %j", (key, values, expected) => {
    expect(en(key, values)).toBe(expected);
  });

  it("suggestion.productiveSome shows the name in bold", () => {
    const { container } = render(<p>{en.rich("suggestion.productiveSome", { b }, { name: "Figma", count: 2, total: 3 })}</p>);
    expect(container.innerHTML).toBe("<p>You marked <b>Figma</b> as productive 2 of 3 times. Always?</p>");
  });
});

describe("Japanese plurals take the other branch", () => {
  it.each([1, 2, 1234])("home.buffered with %d", (count) => {
    expect(ja("home.buffered", { count })).toBe(`${count.toLocaleString("ja")} 件の記録を安全に保管中 — 自動で同期されます。`);
  });
});

describe.each(SUPPORTED_LOCALES)("%s: bold texts render their name in bold", (locale) => {
  const t = desktop(locale);
  it.each(["project.question", "suggestion.productiveAll", "suggestion.productiveSome", "suggestion.distractionAll", "suggestion.distractionSome", "unsure.question"])(
    "%s",
    (key) => {
      const { container } = render(<p>{t.rich(key, { b }, { name: "Figma", count: 2, total: 3 })}</p>);
      expect(container.querySelector("b")?.textContent).toBe("Figma");
      expect(container.textContent).not.toMatch(/[{}<>]|desktop\./);
    },
  );
});
