// Display rules, correction bodies, the skipped-question list and the recent-activity filters.
import { afterEach, describe, expect, it, vi } from "vitest";
import { makeTranslator } from "../i18n/translator";
import { LOCALE_TABLES } from "../i18n/tables";
import { addSkipped, buildCorrection, questionKey, readSkipped, SKIPPED_STORAGE_KEY, suggestionDismissBody, suggestionRuleBody } from "./corrections";
import { agentsLine, categoryLabel, focusTitle, iconKey, KNOWN_SITES, MONOGRAM_PALETTE, monogramColour, monogramLetter, quoteNumber, reasonText, rowAgentsLine, runReason, siteName } from "./display";
import { appOptions, shownRuns } from "./recent";
import { suggestionKey } from "./Questions";

const root = makeTranslator({ locale: "en", messages: LOCALE_TABLES.en });
const rootDe = makeTranslator({ locale: "de", messages: LOCALE_TABLES.de, fallback: LOCALE_TABLES.en });

describe("site names", () => {
  it.each<[string, string | null, string]>([
    ["Code", null, "Code"],
    ["Chrome", "www.youtube.com", "YouTube"],
    ["Chrome", "mail.google.com", "Gmail"],
    ["Chrome", "gmail.com", "Gmail"],
    ["Chrome", "teams.live.com", "Microsoft Teams"],
    ["Chrome", "www.example.co", "Example"],
    ["Chrome", "ab.io", "ab.io"],
    ["Chrome", "www.ab.io", "ab.io"],
    ["Chrome", "localhost", "Localhost"],
    ["Chrome", "github.com", "Github"],
  ])("%s on %s is %s", (appName, urlHost, name) => {
    expect(siteName({ appName, urlHost })).toBe(name);
  });

  it("the known-site table holds 24 hosts, none with www.", () => {
    expect(Object.keys(KNOWN_SITES)).toHaveLength(24);
    expect(Object.keys(KNOWN_SITES).filter((h) => h.startsWith("www."))).toEqual([]);
  });
});

describe("labels and reasons", () => {
  it.each<[string, string]>([
    ["coding", "Coding"],
    ["ai-assisted", "Coding"],
    ["comms", "Communication"],
    ["unheard-of", "Unheard-of"],
  ])("category %s reads %s", (id, label) => expect(categoryLabel(id, root)).toBe(label));

  it.each<[string, string, string]>([
    ["aiJudged:85", "AI judged, 85% sure", "Von KI bewertet, zu 85 % sicher"],
    ["group:terminals", "Default: Terminals and SSH", ""],
    ["group:made-up", "Default: made-up", ""],
    ["project:x:y", "Filed under a project", ""],
    ["remembered", "Remembered from before", ""],
    ["weird:kind", "weird:kind", "weird:kind"],
  ])("reason %s", (code, english, german) => {
    expect(reasonText(code, root)).toBe(english);
    if (german) expect(reasonText(code, rootDe)).toBe(german);
  });

  it("a run's reason prefers its code, then its free text", () => {
    expect(runReason({ reasonCode: "known", reason: "x" }, root)).toBe("Known app or site");
    expect(runReason({ reason: "because" }, root)).toBe("because");
    expect(runReason({}, root)).toBeNull();
  });

  it("agents are counted in order of first appearance", () => {
    const run = { agents: [{ tool: "codex", projectName: "A" }, { tool: "aider" }, { tool: "codex", projectName: "A" }] };
    expect(agentsLine(run)).toBe("codex · A × 2, aider");
    expect(agentsLine({ agents: [] })).toBeNull();
    expect(rowAgentsLine({ projectName: "kestrum" })).toBe("kestrum");
    expect(rowAgentsLine({})).toBe("No project");
  });

  it("focus titles come from the grade, else the English name, else the name itself", () => {
    expect(focusTitle("engaged", "whatever", root)).toBe("Focused work");
    expect(focusTitle(undefined, "Off track", rootDe)).toBe(rootDe("categories.focus.rabbit_hole"));
    expect(focusTitle(undefined, "Marathon", root)).toBe("Marathon");
    expect(focusTitle(undefined, undefined, root)).toBeNull();
  });

  it("the quote changes at midnight UTC and comes round every seven days", () => {
    expect(quoteNumber(0)).toBe(1);
    expect(quoteNumber(86400000)).toBe(2);
    expect(quoteNumber(86400000 - 1)).toBe(1);
    expect(quoteNumber(7 * 86400000)).toBe(1);
  });
});

describe("icons", () => {
  it("keys are the lower-cased host without www., else the app", () => {
    expect(iconKey("Chrome", "WWW.GitHub.com")).toBe("host:github.com");
    expect(iconKey("Code", null)).toBe("app:Code");
  });
  it("monograms take the first letter and a palette colour by hash", () => {
    // h("Code") = ((67*31+111)*31+100)*31+101 = 2105453 -> 2105453 % 7 = 3
    expect(monogramColour("Code")).toBe(MONOGRAM_PALETTE[3]);
    expect(monogramLetter("éclair")).toBe("É");
    expect(monogramLetter("")).toBe("");
    // a long label keeps the hash within 32 bits
    expect(MONOGRAM_PALETTE).toContain(monogramColour("x".repeat(500)));
  });
});

describe("correction bodies", () => {
  it("a web run with a title: match by host, the whole segment, keys in order", () => {
    const run = { appName: "Chrome", urlHost: "www.YouTube.com", title: "Talk" };
    const body = buildCorrection(run, { verdict: "productive" });
    expect(JSON.stringify(body)).toBe(
      '{"scope":"rule","match":{"host":"www.YouTube.com"},"focus":"productive","segment":{"appName":"Chrome","urlHost":"www.YouTube.com","windowTitle":"Talk"}}',
    );
  });
  it("an app without host and title: match by app, segment with the app only", () => {
    expect(JSON.stringify(buildCorrection({ appName: "Code" }, { verdict: "unproductive" }))).toBe(
      '{"scope":"rule","match":{"app":"Code"},"focus":"distraction","segment":{"appName":"Code"}}',
    );
    expect(JSON.stringify(buildCorrection({ appName: "Code", title: "a.ts" }, { category: "design", verdict: "productive" }))).toBe(
      '{"scope":"rule","match":{"app":"Code"},"category":"design","focus":"productive","segment":{"appName":"Code","windowTitle":"a.ts"}}',
    );
  });
  it("suggestion answers send the match and key back unchanged", () => {
    const s = { name: "X", focus: "productive", match: { host: "x.com", extra: [1] }, key: "k1", agreeing: 3, corrections: 3 };
    expect(suggestionRuleBody(s)).toEqual({ scope: "rule", match: { host: "x.com", extra: [1] }, focus: "productive" });
    expect(suggestionDismissBody(s)).toEqual({ dismissSuggestion: { key: "k1", focus: "productive" } });
    expect(suggestionKey(s)).toBe("suggestion.productiveAll");
    expect(suggestionKey({ ...s, agreeing: 2, focus: "distraction" })).toBe("suggestion.distractionSome");
    expect(suggestionKey({ ...s, focus: "unproductive" })).toBe("suggestion.distractionAll");
  });
});

describe("skipped questions", () => {
  afterEach(() => localStorage.clear());
  const day1 = new Date(2025, 2, 7, 10).getTime();
  const day2 = new Date(2025, 2, 8, 0, 0, 1).getTime();

  it("hold for the local day only, and an earlier day's list is overwritten", () => {
    expect(questionKey({ appName: "Chrome", urlHost: "YouTube.com" })).toBe("youtube.com");
    expect(questionKey({ appName: "Slack" })).toBe("slack");
    addSkipped("youtube.com", day1);
    expect(JSON.parse(localStorage.getItem(SKIPPED_STORAGE_KEY)!)).toEqual({ day: "2025-3-7", keys: ["youtube.com"] });
    expect([...readSkipped(day1 + 3600000)]).toEqual(["youtube.com"]);
    expect([...readSkipped(day2)]).toEqual([]);
    addSkipped("slack", day2);
    expect(JSON.parse(localStorage.getItem(SKIPPED_STORAGE_KEY)!)).toEqual({ day: "2025-3-8", keys: ["slack"] });
  });

  it.each(["{nope", "null", '{"day":"2025-3-7","keys":"x"}', "[1,2]"])("an unreadable list %s counts as empty", (text) => {
    localStorage.setItem(SKIPPED_STORAGE_KEY, text);
    expect(readSkipped(day1).size).toBe(0);
  });

  it("a failed write still gives the set in use", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect([...addSkipped("a", day1)]).toEqual(["a"]);
  });
});

describe("recent-activity filters", () => {
  const runs = [
    { appName: "Chrome", urlHost: "mail.google.com", start: "2025-03-07T10:05:00Z", verdict: "productive" },
    { appName: "Code", start: "2025-03-07T09:40:00Z", verdict: "productive" },
    { appName: "Chrome", urlHost: "gmail.com", start: "2025-03-07T10:00:00Z", verdict: "unproductive" },
    { appName: "Ärzte", start: "2025-03-07T09:00:00Z", verdict: "unproductive" },
  ];
  it("lists runs earliest first and offers each site name once, in the locale's order", () => {
    expect(shownRuns(runs, "all", "all").map((r) => r.start!.slice(11, 16))).toEqual(["09:00", "09:40", "10:00", "10:05"]);
    expect(appOptions(runs, "de")).toEqual(["Ärzte", "Code", "Gmail"]);
  });
  it.each<["all" | "productive" | "unproductive", string, number]>([
    ["unproductive", "Code", 0],
    ["productive", "Gmail", 1],
    ["unproductive", "all", 2],
    ["all", "Gmail", 2],
  ])("focus %s and app %s keep %i runs", (focus, app, n) => {
    expect(shownRuns(runs, focus, app)).toHaveLength(n);
  });
});
