import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../bridge/fake-bridge.js";
import { englishDesktopTranslator as t } from "../shared";
import { ThemeToggle, UPDATE_CHECK_INTERVAL_MS, UPDATE_REQUIRED_INTERVAL_MS, UpdateRow, setupCard, updateTexts, useCaptureSetup } from "./UpdateRow";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window, { label: "main" });
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  delete window.__KESTRUM_IPC__;
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-theme");
});

const settle = (ms = 0) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});
const count = (cmd: string) => fake.callsOf(cmd).length;
const row = () => screen.queryByTestId("update-row");

describe("updateTexts", () => {
  it.each([
    // version, required, store, install state, title, detail
    ["1.2.0", false, false, "idle", "Kestrum 1.2.0 is ready", "update.readyDetail"],
    ["1.2.0", false, false, "error", "Kestrum 1.2.0 is ready", "update.failed"],
    ["1.2.0", true, true, "idle", "Update required: Kestrum 1.2.0", "update.requiredDetail"],
    ["1.2.0", true, false, "error", "Update required: Kestrum 1.2.0", "update.failed"],
    [null, true, true, "idle", "Update required", "update.requiredStore"],
    [null, true, false, "error", "Update required", "update.requiredUnsupported"],
  ] as const)("version %o, required %s, store %s, install %s", (version, required, store, state, title, detailKey) => {
    expect(updateTexts({ version, required, store }, state, t)).toEqual({ title, detail: t(detailKey) });
  });
});

describe("updateTexts on Linux", () => {
  it.each([
    ["flatpak", "update.requiredFlatpak"],
    ["snap", "update.requiredSnap"],
  ] as const)("a %s build names its own store", (linuxPackage, detailKey) => {
    const { detail } = updateTexts({ version: null, required: true, store: true, linuxPackage }, "idle", t);
    expect(detail).toBe(t(detailKey));
    expect(detail).not.toMatch(/Microsoft|Windows/);
  });
});

describe("setupCard", () => {
  it("only the word 'failed' gives a card", () => {
    expect(setupCard("failed", t)).toEqual({ title: t("setup.failedTitle"), detail: t("setup.failedDetail") });
    for (const word of ["not_needed", "", "FAILED", "toString", null, undefined]) expect(setupCard(word, t)).toBeNull();
  });
});

describe("the update row", () => {
  it("checks at mount, then the version every 6 h and the required flag every 10 min; a required flag checks the version at once", async () => {
    render(<UpdateRow />);
    await settle();
    expect([count("distribution"), count("check_update"), count("update_required")]).toEqual([1, 1, 1]);
    expect(row()).toBeNull();

    fake.setReply("update_required", true);
    await settle(UPDATE_REQUIRED_INTERVAL_MS);
    expect([count("check_update"), count("update_required")]).toEqual([2, 2]);
    expect(row()?.textContent).toContain("Update required");
    expect(row()?.textContent).toContain(t("update.requiredUnsupported"));
    expect(row()?.querySelector("button")).toBeNull();

    fake.setReply("check_update", "2.0.0");
    fake.setReply("update_required", false);
    await settle(UPDATE_CHECK_INTERVAL_MS - UPDATE_REQUIRED_INTERVAL_MS);
    // 6 h in: the version timer and the 36th required check; nothing else ran the version check.
    expect([count("check_update"), count("update_required")]).toEqual([3, 37]);
    expect(row()?.textContent).toContain("Kestrum 2.0.0 is ready");
    expect(screen.getByRole("button").textContent).toBe("Restart");

    // A later null answer hides the row again (not required).
    fake.setReply("check_update", null);
    await settle(UPDATE_CHECK_INTERVAL_MS);
    expect(row()).toBeNull();
  });

  it("a packaged build with a required version and nothing to install points to the store, without a button", async () => {
    fake.setReply("distribution", "store");
    fake.setReply("update_required", true);
    render(<UpdateRow />);
    await settle();
    expect(row()?.textContent).toBe(`Update required${t("update.requiredStore")}`);
    expect(row()?.querySelector("button")).toBeNull();
  });

  it.each([
    ["flatpak", "update.requiredFlatpak"],
    ["snap", "update.requiredSnap"],
  ])("a %s install with a required version names its store, without a button", async (word, detailKey) => {
    fake.setReply("distribution", word);
    fake.setReply("update_required", true);
    render(<UpdateRow />);
    await settle();
    expect(row()?.textContent).toBe(`Update required${t(detailKey)}`);
    expect(row()?.querySelector("button")).toBeNull();
  });

  it("failing checks change nothing; an install failure allows another try", async () => {
    fake.setReply("check_update", "1.5.0");
    fake.setReply("install_update", { $sequence: [{ $error: "download failed" }, { $never: true }] });
    render(<UpdateRow />);
    await settle();
    fake.setReply("check_update", { $error: "offline" });
    fake.setReply("update_required", { $error: "offline" });
    fake.setReply("distribution", { $error: "offline" });
    await settle(UPDATE_CHECK_INTERVAL_MS);
    expect(row()?.textContent).toContain("Kestrum 1.5.0 is ready");

    fireEvent.click(screen.getByRole("button"));
    await settle();
    expect(row()?.textContent).toContain(t("update.failed"));
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["Restart", false]);
    fireEvent.click(button);
    await settle();
    expect([button.textContent, button.disabled]).toEqual(["Updating…", true]);
    expect(count("install_update")).toBe(2);
  });

  it("stops both timers at unmount and drops late answers", async () => {
    fake.setReply("check_update", { $delayMs: 100, $value: "9.9.9" });
    const { unmount } = render(<UpdateRow />);
    unmount();
    await settle(UPDATE_CHECK_INTERVAL_MS * 2);
    expect([count("check_update"), count("update_required")]).toEqual([1, 1]);
  });
});

describe("capture support", () => {
  function Probe() {
    const { support } = useCaptureSetup();
    return <span data-testid="support">{JSON.stringify(support)}</span>;
  }
  it.each([
    [{ screen: true, setup: "not_needed" }, '{"screen":true,"setup":"not_needed"}'],
    [{ screen: false, setup: "failed" }, '{"screen":false,"setup":"failed"}'],
    [{ screen: "yes", setup: 3 }, '{"screen":false,"setup":""}'],
    [null, "null"],
    [{ $error: "no display" }, "null"],
  ])("reply %o reads as %s", async (reply, shown) => {
    fake.setReply("capture_support", reply);
    render(<Probe />);
    await settle();
    expect(screen.getByTestId("support").textContent).toBe(shown);
    expect(count("capture_support")).toBe(1);
  });
});

describe("ThemeToggle", () => {
  it("follows data-theme changed elsewhere and chooses the opposite theme on a click", async () => {
    vi.useRealTimers();
    const chosen: string[] = [];
    render(<ThemeToggle labels={{ toggle: "Dunkel", light: "Hell", dark: "Dunkel!" }} onChange={(th) => chosen.push(th)} />);
    const button = screen.getByRole("button", { name: "Dunkel" });
    expect([button.getAttribute("aria-pressed"), button.title]).toEqual(["false", "Dunkel!"]);
    await act(async () => {
      document.documentElement.setAttribute("data-theme", "dark");
      await Promise.resolve();
    });
    expect([button.getAttribute("aria-pressed"), button.title, button.querySelector("svg")?.getAttribute("data-icon")]).toEqual(["true", "Hell", "moon"]);
    fireEvent.click(button);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(localStorage.getItem("kestrum-theme")).toBe("light");
    expect(chosen).toEqual(["light"]);
  });
});
