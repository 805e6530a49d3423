// For tests: the page under test, set up before each test of a file and taken down after it.
import { afterEach, beforeEach, vi } from "vitest";
import { act, cleanup } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "./fake-bridge.js";

let visibility: DocumentVisibilityState = "visible";

/** Makes the page visible and gives the function that shows or hides it (with its "visibilitychange"). */
export function fakeVisibility(): (next: DocumentVisibilityState) => void {
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  return (next) => {
    visibility = next;
    act(() => {
      document.dispatchEvent(new Event("visibilitychange"));
    });
  };
}

export interface TestPage {
  /** This test's fake bridge. */
  readonly fake: FakeBridge;
  setVisibility(next: DocumentVisibilityState): void;
}

/** Each test of the file runs on a fresh fake bridge for the window `label`, a visible page and fake timers. */
export function fakePage(label: string): TestPage {
  let fake: FakeBridge | null = null;
  let setVisibility: (next: DocumentVisibilityState) => void = () => {};
  beforeEach(() => {
    fake = installFakeBridge(window, { label });
    setVisibility = fakeVisibility();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    delete window.__KESTRUM_IPC__;
    vi.useRealTimers();
  });
  return {
    get fake() {
      if (fake === null) throw new Error("no test is running");
      return fake;
    },
    setVisibility: (next) => setVisibility(next),
  };
}
