// Without a compositor the widget draws nothing translucent ("flat"): it reads whether the screen shows
// its transparency with the shell's mode at start-up, and follows the shell's "widget-composited" event.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../bridge/fake-bridge.js";
import Mini from "../views/Mini";
import { LocaleProvider } from "../i18n/translator";

let fake: FakeBridge;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  delete window.__KESTRUM_IPC__;
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
/** The widget, started with the shell's reply to `get_widget_mode`. */
async function open(reply: object) {
  fake = installFakeBridge(window, { label: "mini", replies: { get_widget_mode: reply } });
  render(
    <LocaleProvider>
      <Mini />
    </LocaleProvider>,
  );
  await settle();
}
const flat = () => document.querySelector("[data-view=mini]")?.classList.contains("flat");

describe("the widget without a compositor", () => {
  it.each([
    ["dot", { mode: "dot", up: false, composited: false }, true],
    ["pill", { mode: "pill", up: false, composited: false }, true],
    ["panel", { mode: "panel", up: true, composited: false }, true],
    ["pill, composited", { mode: "pill", up: false, composited: true }, false],
    // A shell that does not say counts as composited: today's look.
    ["pill, not said", { mode: "pill", up: false }, false],
  ])("%s: flat as the shell's start-up reply says", async (_what, reply, want) => {
    await open(reply);
    expect(flat()).toBe(want);
  });

  it("follows the compositor as it stops and starts, in every mode", async () => {
    await open({ mode: "dot", up: false, composited: true });
    expect(flat()).toBe(false);
    await act(async () => fake.emit("widget-composited", { composited: false }));
    expect(flat()).toBe(true);
    await act(async () => fake.emit("widget-mode", { mode: "panel", up: false }));
    expect(document.querySelector("[data-view=mini]")?.getAttribute("data-mode")).toBe("panel");
    expect(flat()).toBe(true);
    // A payload of another kind says nothing against transparency.
    await act(async () => fake.emit("widget-composited", "yes"));
    expect(flat()).toBe(false);
    await act(async () => fake.emit("widget-composited", { composited: false }));
    await act(async () => fake.emit("widget-composited", { composited: true }));
    expect(flat()).toBe(false);
  });
});
