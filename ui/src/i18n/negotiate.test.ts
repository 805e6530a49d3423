import { describe, expect, it, vi, afterEach } from "vitest";
import { detectUiLocale, isSupportedLocale, matchLocale, negotiateUiLocale } from "./negotiate";

describe("matchLocale", () => {
  it.each([
    ["en", "en"],
    ["PT-br", "pt-BR"],
    ["pt_br", "pt-BR"],
    ["  de  ", "de"],
    ["pt-PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["en-GB", "en"],
    ["de-AT", "de"],
    ["es-419", "es"],
    ["de_CH", "de"],
    ["JA-jp", "ja"],
    ["nl-BE", "nl"],
    ["zh-CN", undefined],
    ["", undefined],
    ["   ", undefined],
    ["_", undefined],
    ["-de", undefined],
    ["english", undefined],
    [42, undefined],
    [null, undefined],
  ])("%j gives %j", (tag, expected) => {
    expect(matchLocale(tag)).toBe(expected);
  });
});

describe("negotiateUiLocale", () => {
  it.each([
    [undefined, "en"],
    [null, "en"],
    ["", "en"],
    [[], "en"],
    [["pt-PT", "en"], "pt-BR"],
    [["zh-CN", "nl-BE"], "nl"],
    [["zh-CN"], "en"],
    [["xx", 7, null, "FR-ca"], "fr"],
    ["fr;q=0, es;q=0.5, de", "de"],
    ["*, ja;q=0.9", "ja"],
    ["en;q=0.5, nl;q=0.5, de;q=0.4", "en"],
    ["nl;q=0.5, en;q=0.5", "nl"],
    ["de;q=abc, fr", "fr"],
    ["de;q=-1, fr;q=0.1", "fr"],
    ["de; level=1; q=0.9, fr;q=0.8", "de"],
    [" ; q=1, ,ja", "ja"],
    ["zh, ko;q=0.9", "en"],
    ["de_CH", "de"],
  ])("%j gives %s", (input, expected) => {
    expect(negotiateUiLocale(input as never)).toBe(expected);
  });
});

describe("isSupportedLocale", () => {
  it.each([
    ["pt-BR", true],
    ["pt-br", false],
    ["EN", false],
    ["zh", false],
    [undefined, false],
    [null, false],
  ])("%j is %s", (value, expected) => {
    expect(isSupportedLocale(value)).toBe(expected);
  });
});

describe("detectUiLocale", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("uses the language list, else the single language", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["zh-CN", "nl-BE"]);
    expect(detectUiLocale()).toBe("nl");
    vi.spyOn(navigator, "languages", "get").mockReturnValue([]);
    vi.spyOn(navigator, "language", "get").mockReturnValue("de_CH");
    expect(detectUiLocale()).toBe("de");
  });
});
