import { describe, expect, it, afterEach } from "vitest";
import { formatDate, formatDuration, formatElapsedClock, formatTimeOfDay } from "./formats";
import { setCurrentLocale } from "./i18n/translator";

afterEach(() => setCurrentLocale("en"));

describe("formatDuration", () => {
  it.each<[number, string, string]>([
    [0, "en", "0s"],
    [59.9, "en", "59s"],
    [60, "en", "1m"],
    [3599, "en", "59m"],
    [3600, "en", "1h 00m"],
    [3725, "en", "1h 02m"],
    [90000, "en", "25h 00m"],
    [-5, "en", "0s"],
    [Number.NaN, "en", "0s"],
    [Number.POSITIVE_INFINITY, "en", "0s"],
    [3725, "de", "1 h 02 min"],
    [45, "fr", "45 s"],
    [600, "nl", "10 min"],
    [3725, "pt-BR", "1 h 02 min"],
    [3725, "ja", "1時間02分"],
    [59, "ja", "59秒"],
    [120, "ja", "2分"],
    [3725, "xx", "1h 02m"],
    [3725, "pt-br", "1h 02m"],
    [3725, "de-AT", "1h 02m"],
  ])("%s s in %s gives %s", (seconds, locale, expected) => {
    expect(formatDuration(seconds, locale)).toBe(expected);
  });

  it("defaults to the current locale", () => {
    setCurrentLocale("ja");
    expect(formatDuration(3725)).toBe("1時間02分");
  });
});

describe("formatElapsedClock", () => {
  it.each([
    [0, "00:00:00"],
    [3725, "01:02:05"],
    [360000, "100:00:00"],
    [86399.9, "23:59:59"],
    [-1, "00:00:00"],
    [Number.NaN, "00:00:00"],
  ])("%s gives %s", (seconds, expected) => {
    expect(formatElapsedClock(seconds)).toBe(expected);
  });
});

describe("formatTimeOfDay (TZ=UTC)", () => {
  const evening = Date.UTC(2026, 11, 17, 21, 5);
  const morning = Date.UTC(2026, 11, 17, 9, 5);
  const midnight = Date.UTC(2026, 11, 17, 0, 7);
  it.each<[number, string, string]>([
    [evening, "en", "21:05"],
    [morning, "en", "09:05"],
    [midnight, "en", "00:07"],
    [evening, "de", "21:05"],
    [evening, "fr", "21:05"],
    [evening, "ja", "21:05"],
    [evening, "pt-BR", "21:05"],
    [evening, "!!bad", "21:05"],
  ])("%s in %s gives %s", (ms, locale, expected) => {
    expect(formatTimeOfDay(ms, locale)).toBe(expected);
  });

  it("never shows AM or PM, defaults to the current locale and gives nothing for a bad instant", () => {
    setCurrentLocale("en");
    expect(formatTimeOfDay(evening)).not.toMatch(/AM|PM/i);
    expect(formatTimeOfDay(Number.NaN)).toBe("");
  });
});

describe("formatDate", () => {
  const ms = Date.UTC(2026, 11, 17, 23, 30);
  it.each<[Parameters<typeof formatDate>[1], string]>([
    [undefined, "Dec 17, 2026"],
    [{}, "Dec 17, 2026"],
    [{ locale: "de" }, "17.12.2026"],
    [{ timeZone: "Asia/Tokyo" }, "Dec 18, 2026"],
    [{ locale: "en", timeZone: "America/Los_Angeles", style: { month: "short", day: "numeric", year: "numeric" } }, "Dec 17, 2026"],
    [{ locale: "fr", style: { month: "short", day: "numeric", year: "numeric" } }, "17 déc. 2026"],
    [{ locale: "ja" }, "2026/12/17"],
    [{ timeZone: "Not/AZone" }, "Dec 17, 2026"],
    [{ locale: "!!bad" }, "Dec 17, 2026"],
  ])("%j gives %s", (options, expected) => {
    expect(formatDate(ms, options)).toBe(expected);
  });

  it("does not follow the current locale", () => {
    setCurrentLocale("de");
    expect(formatDate(ms)).toBe("Dec 17, 2026");
  });
});
