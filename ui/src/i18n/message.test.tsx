import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { isValidElement, type ReactNode } from "react";
import { MessageSyntaxError, formatMessage, formatRichMessage, parseMessage } from "./message";
import en from "./locales/en";

const buffered = en.desktop.home.buffered;

describe("formatMessage", () => {
  it.each<[string, string, Record<string, unknown>, string, string]>([
    ["simple argument", "Hi {name}!", { name: "Ana" }, "en", "Hi Ana!"],
    ["missing argument is empty", "Hi {name}!", {}, "en", "Hi !"],
    ["null argument is empty", "Hi {name}!", { name: null }, "en", "Hi !"],
    ["white space inside braces", "Hi { name }!", { name: "Bo" }, "en", "Hi Bo!"],
    ["number with grouping", "{n}", { n: 1234 }, "en", "1,234"],
    ["number in German", "{n}", { n: 1234.5 }, "de", "1.234,5"],
    ["integer format", "{n, integer}", { n: 3.7 }, "en", "4"],
    ["percent format", "{p, percent}", { p: 0.25 }, "en", "25%"],
    ["unknown format with a style", "{n, number, {a} b}", { n: 5 }, "en", "5"],
    ["string value unchanged", "{v}", { v: "x{y}" }, "en", "x{y}"],
    ["boolean value unchanged", "{v}", { v: true }, "en", "true"],
    ["date value", "{d}", { d: new Date(Date.UTC(2026, 0, 5, 12)) }, "en", "Jan 5, 2026"],
    ["buffered, one", buffered, { count: 1 }, "en", "1 moment kept safe — it'll sync by itself."],
    ["buffered, many", buffered, { count: 1234 }, "en", "1,234 moments kept safe — they'll sync by themselves."],
    ["buffered, absent count is 0", buffered, {}, "en", "0 moments kept safe — they'll sync by themselves."],
    ["exact branch wins", "{n, plural, =0 {none} one {one} other {# many}}", { n: 0 }, "en", "none"],
    ["offset picks by n - offset", "{n, plural, offset:1 one {# one} other {# others}}", { n: 3 }, "en", "2 others"],
    ["offset, exact uses n", "{n, plural, offset:1 =3 {three} other {#}}", { n: 3 }, "en", "three"],
    ["bad offset is 0", "{n, plural, offset:x one {#a} other {#b}}", { n: 1 }, "en", "1a"],
    ["Japanese plural is other", "{n, plural, other {#件}}", { n: 1 }, "ja", "1件"],
    ["French one covers 0 and 1", "{n, plural, one {# jour} other {# jours}}", { n: 0 }, "fr", "0 jour"],
    ["non-numeric plural value takes other", "{n, plural, one {one} other {# other}}", { n: "many" }, "en", "NaN other"],
    ["object value put in as text", "{v}", { v: { a: 1 } }, "en", "[object Object]"],
    ["invalid date is empty", "{d}", { d: new Date(Number.NaN) }, "en", ""],
    ["string number in plural", "{n, plural, one {one} other {other}}", { n: "1" }, "en", "one"],
    ["ordinal", "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}", { n: 22 }, "en", "22nd"],
    ["select", "{g, select, female {she} male {he} other {they}}", { g: "female" }, "en", "she"],
    ["select falls back to other", "{g, select, female {she} other {they}}", { g: "x" }, "en", "they"],
    ["select absent value is other", "{g, select, female {she} other {they}}", {}, "en", "they"],
    ["pound literal outside plural", "#1 {n}", { n: 2 }, "en", "#1 2"],
    ["pound literal in select inside plural", "{n, plural, other {{g, select, other {#}}}}", { n: 2, g: "a" }, "en", "#"],
    ["pound in a tag inside a plural", "{n, plural, other {<b>#</b> x}}", { n: 5 }, "en", "5 x"],
    ["two apostrophes", "it''s", {}, "en", "it's"],
    ["single apostrophe literal", "it's {x}", { x: 1 }, "en", "it's 1"],
    ["quoted brace", "'{name}' is {name}", { name: "n" }, "en", "{name} is n"],
    ["quoted pound in plural", "{n, plural, other {'#' #}}", { n: 4 }, "en", "# 4"],
    ["unclosed quote is literal", "a '{x}", { x: 1 }, "en", "a '1"],
    ["tag dropped in plain text", "Track <b>{name}</b> as a project?", { name: "Kestrum" }, "en", "Track Kestrum as a project?"],
    ["lone < is literal", "a < b <3 </b>", {}, "en", "a < b <3 </b>"],
    ["nested tags", "<a>x<b>y</b>z</a>", {}, "en", "xyz"],
    ["mismatched close inside tag is literal", "<a>x</b>y</a>", {}, "en", "x</b>y"],
    ["bad locale falls back", "{n}", { n: 1234 }, "!!not a locale", "1,234"],
  ])("%s", (_name, text, values, locale, expected) => {
    expect(formatMessage(text, values, locale)).toBe(expected);
  });

  it.each([
    ["unclosed brace", "Hi {name"],
    ["unclosed argument", "{n, number"],
    ["stray closing brace", "a } b"],
    ["closing brace in a tag", "<b>}</b>"],
    ["unclosed tag", "<b>bold"],
    ["plural without other", "{n, plural, one {x}}"],
    ["select without other", "{g, select, a {x}}"],
    ["branch without braces", "{n, plural, one x other {y}}"],
    ["unclosed branch", "{n, plural, other {y"],
    ["empty argument", "{}"],
    ["bad separator", "{n x}"],
  ])("%s is malformed", (_name, text) => {
    expect(() => parseMessage(text)).toThrow(MessageSyntaxError);
    expect(() => formatMessage(text, {}, "en")).toThrow(/at position \d+/);
  });

  it("keeps one parse per distinct text", () => {
    expect(parseMessage(buffered)).toBe(parseMessage(buffered));
  });
});

describe("formatRichMessage", () => {
  const bold = { b: (children: ReactNode) => <strong>{children}</strong> };

  it("gives the tag's content to its renderer, three parts for project.question", () => {
    const parts = formatRichMessage(en.desktop.project.question, { name: "kestrum-api" }, bold, "en");
    expect(parts).toHaveLength(3);
    expect(parts[0]).toBe("Track ");
    expect(parts[2]).toBe(" as a project?");
    expect(isValidElement(parts[1])).toBe(true);
    const { container } = render(<p>{parts}</p>);
    expect(container.innerHTML).toBe("<p>Track <strong>kestrum-api</strong> as a project?</p>");
  });

  it("joins a tag's content as text without a renderer", () => {
    expect(formatRichMessage("a <i>b</i> c", {}, bold, "en")).toEqual(["a b c"]);
  });

  it("formats plurals inside tags and keeps element values", () => {
    const parts = formatRichMessage(en.desktop.suggestion.productiveAll, { name: <em>Figma</em>, count: 2 }, bold, "en");
    const { container } = render(<p>{parts}</p>);
    expect(container.textContent).toBe("You marked Figma as productive 2 times. Always?");
    expect(container.querySelector("strong em")?.textContent).toBe("Figma");
  });
});
