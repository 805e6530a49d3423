// Every scenario of the dev page brings both windows to its state from the fake bridge alone, and no
// call of either window is refused by the host's command table (the suite's setup fails the test on
// a refusal it does not expect).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../bridge/fake-bridge.js";
import App from "../views/App";
import Mini from "../views/Mini";
import { LocaleProvider } from "../i18n/translator";
import { applyScenario, SCENARIOS } from "./scenarios.js";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  delete window.__KESTRUM_IPC__;
  vi.useRealTimers();
});

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
function open(label: "main" | "mini", state: string) {
  fake = installFakeBridge(window, { label, replies: { get_widget_mode: { mode: "panel", up: false } } });
  expect(applyScenario(fake, state)).toBe(true);
  render(<LocaleProvider>{label === "main" ? <App /> : <Mini />}</LocaleProvider>);
}
const mainScreen = () => document.querySelector("[data-view=main]")?.getAttribute("data-screen");
const has = (selector: string) => document.querySelector(selector) !== null;
const text = () => document.body.textContent ?? "";

// scenario, the main window's screen, what else it shows, the widget panel's page, what else it shows
const EXPECTED: [string, string, string | null, string, RegExp | null][] = [
  ["tracking", "home", ".kq-ring", ".panel-foot", /Deep work/],
  ["ai-working", "home", null, ".panel-foot", /AI-assisted|claude/],
  ["idle", "home", ".chip.on", ".panel-foot", /Tracking/],
  ["paused", "home", ".chip.off", ".panel-foot", /back at/],
  ["paused-untimed", "home", ".chip.off", ".panel-foot", /until you resume/i],
  ["stopped", "home", ".chip.off", ".panel-foot", /Stopped/],
  ["new-day", "home", ".big-time", ".panel-foot", /shows up here/],
  ["question", "home", null, ".panel-foot", /kestrum-ui/],
  ["signed-out", "welcome", null, ".panel.signin", null],
  ["pairing", "welcome", null, ".panel.signin", null],
  ["expired", "welcome", null, ".panel.signin", null],
  ["paired", "all-set", null, ".panel.ready", null],
  ["auth-failed", "home", ".signedout", ".panel.signin", null],
  ["extension", "home", null, ".panel-foot", null],
  ["extension-key", "home", null, ".panel-foot", null],
  ["update", "home", ".row-card button", ".panel-foot", null],
  ["update-required", "home", ".row-card", ".panel-foot", null],
  ["failure", "home", ".row-card", ".panel-foot", /offline|reach/i],
  ["load-error", "load-error", null, ".panel-foot", null],
  ["loading", "loading", null, ".panel", null],
];

describe("scenarios", () => {
  it("the table above names every scenario", () => {
    expect(EXPECTED.map((e) => e[0]).sort()).toEqual(Object.keys(SCENARIOS).sort());
  });

  it.each(EXPECTED)("%s: main window shows %s", async (state, screenName, extra) => {
    open("main", state);
    await settle(100);
    expect(mainScreen()).toBe(screenName);
    if (extra) expect(has(extra), extra).toBe(true);
  });

  it.each(EXPECTED)("%s: widget panel", async (state, _s, _e, page, shows) => {
    open("mini", state);
    await settle(100);
    expect(document.querySelector("[data-view=mini]")?.getAttribute("data-mode")).toBe("panel");
    expect(has(page), page).toBe(true);
    if (shows) expect(text()).toMatch(shows);
  });
});

describe("scenarios that move on", () => {
  it("pairing: the sign-in button, the waiting panel, then All set in the main window", async () => {
    open("main", "pairing");
    await settle(100);
    fireEvent.click(screen.getByRole("button", { name: /sign in/i }));
    await settle(1600);
    expect(has(".connect-pending")).toBe(true);
    await settle(6000);
    expect(mainScreen()).toBe("all-set");
  });

  it("pairing: the widget's sign-in page turns into the ready page", async () => {
    open("mini", "pairing");
    await settle(100);
    fireEvent.click(screen.getByRole("button", { name: /continue/i }));
    await settle(7000);
    expect(has(".panel.ready")).toBe(true);
  });

  it("expired: after the sign-in button the main window shows the expired form", async () => {
    open("main", "expired");
    await settle(100);
    fireEvent.click(screen.getByRole("button", { name: /sign in/i }));
    await settle(1600);
    expect(text()).toMatch(/took too long/);
  });

  it.each([
    ["extension", /See the site/],
    ["extension-key", /Paste this computer's key/],
  ])("%s: the widget's prompt opens after two minutes in the browser", async (state, shows) => {
    open("mini", state);
    await settle(100);
    await settle(120000);
    expect(document.querySelector("section[aria-label='Browser extension']")?.textContent).toMatch(shows);
  });
});
