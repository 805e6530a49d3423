// The data feed: poll rates per mode, sample times, out-of-order and malformed replies, icons and streaks.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../bridge/fake-bridge.js";
import { readStatus } from "../bridge/replies";
import { fakeVisibility } from "../bridge/test-page";
import { localMidnight, nextDetailIcons, nextLongest, useWidgetData } from "./useWidgetData";
import type { WidgetMode } from "../bridge/replies";
import type { Scope } from "./types";

let fake: FakeBridge;
let setVisibility: (next: DocumentVisibilityState) => void;
beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2025, 2, 7, 10, 0, 0) });
  fake = installFakeBridge(window, { label: "mini", replies: { session_detail: { trackedSec: 60 } } });
  setVisibility = fakeVisibility();
});
afterEach(() => {
  cleanup();
  delete window.__KESTRUM_IPC__;
  vi.useRealTimers();
});

const count = (cmd: string) => fake.callsOf(cmd).length;
function mount(mode: WidgetMode, scope: Scope = "today") {
  return renderHook(({ m, s }) => useWidgetData(m, s), { initialProps: { m: mode, s: scope } });
}

describe("poll rates", () => {
  it.each<[WidgetMode, number, number, number]>([
    ["dot", 5000, 300000, 0],
    ["pill", 2000, 20000, 1],
    ["panel", 2000, 15000, 1],
  ])("%s: status every %i ms, detail every %i ms", async (mode, statusMs, detailMs, clockRuns) => {
    const { result } = mount(mode);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect([count("get_status"), count("session_detail")]).toEqual([1, 1]);
    const t0 = result.current.now;
    await act(() => vi.advanceTimersByTimeAsync(statusMs - 1));
    expect(count("get_status")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count("get_status")).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(detailMs - statusMs));
    expect(count("session_detail")).toBe(2);
    expect(result.current.now > t0).toBe(clockRuns === 1);
    expect(count("get_app_icons")).toBe(mode === "panel" ? 1 : 0);
  });

  it("a change of mode or scope polls at once and restarts the timers", async () => {
    const { rerender } = mount("dot");
    await act(() => vi.advanceTimersByTimeAsync(4000));
    rerender({ m: "pill", s: "today" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect([count("get_status"), count("session_detail")]).toEqual([2, 2]);
    rerender({ m: "pill", s: "session" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(count("get_status")).toBe(2);
    const args = fake.callsOf("session_detail").map((c) => c.args.sinceMs);
    expect(args).toEqual([localMidnight(Date.now()), localMidnight(Date.now()), null]);
  });

  it("a hidden page polls no status and makes no periodic detail request; it polls at once when shown", async () => {
    mount("pill");
    await act(() => vi.advanceTimersByTimeAsync(0));
    setVisibility("hidden");
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect([count("get_status"), count("session_detail")]).toEqual([1, 1]);
    setVisibility("visible");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(count("get_status")).toBe(2);
  });
});

describe("status replies", () => {
  it("an equal reply leaves the sample time while idle and renews it while active; failures and non-objects keep the last status", async () => {
    const idle = { paired: true, session: { state: "idle", streak_sec: 0 } };
    fake.setReply("get_status", idle);
    const { result } = mount("pill");
    await act(() => vi.advanceTimersByTimeAsync(0));
    const first = result.current.statusAt;
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.statusAt).toBe(first);
    fake.setReply("get_status", { ...idle, session: { state: "active" } });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    const second = result.current.statusAt;
    expect(second).toBeGreaterThan(first);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.statusAt).toBeGreaterThan(second);
    for (const bad of [{ $error: "offline" }, "garbage", null, [1]]) {
      fake.setReply("get_status", bad);
      await act(() => vi.advanceTimersByTimeAsync(2000));
      expect(result.current.status?.session?.state).toBe("active");
    }
  });

  it("today's longest streak counts only since midnight and starts again the next day", () => {
    const oneAm = new Date(2025, 2, 7, 1, 0, 0).getTime();
    let l = nextLongest({ day: 0, sec: 0 }, 3 * 3600, oneAm);
    expect(l).toEqual({ day: localMidnight(oneAm), sec: 3600 });
    l = nextLongest(l, 60, oneAm + 60000);
    expect(l.sec).toBe(3600);
    const nextDay = new Date(2025, 2, 8, 0, 0, 30).getTime();
    expect(nextLongest(l, 20, nextDay)).toEqual({ day: localMidnight(nextDay), sec: 20 });
    expect(nextLongest(l, readStatus({ session: { streak_sec: "x" } })!.session!.streak_sec, oneAm + 1).sec).toBe(3600);
  });
});

describe("detail replies", () => {
  it("only the answer to the latest request counts, whichever arrives first", async () => {
    fake.setReply("session_detail", { $sequence: [{ $delayMs: 500, $value: { name: "old", trackedSec: 1 } }, { $delayMs: 100, $value: { name: "new", trackedSec: 2 } }] });
    const { result, rerender } = mount("panel", "today");
    await act(() => vi.advanceTimersByTimeAsync(10));
    rerender({ m: "panel", s: "session" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(result.current.detail?.name).toBe("new");
    // the session-scope reply does not touch today's total
    expect(result.current.todayTracked).toBe(0);
    expect(result.current.detailLoading).toBe(false);
  });

  it("a late failure of an older request does not set the error; a failure keeps the last detail", async () => {
    fake.setReply("session_detail", { $sequence: [{ $delayMs: 500, $error: "server" }, { $delayMs: 100, $value: { name: "ok" } }, { $error: "signed_out" }, { $error: { code: 1 } }] });
    const { result, rerender } = mount("panel");
    await act(() => vi.advanceTimersByTimeAsync(10));
    rerender({ m: "panel", s: "session" });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect([result.current.detail?.name, result.current.detailError]).toEqual(["ok", null]);
    await act(() => result.current.reloadDetail());
    expect([result.current.detail?.name, result.current.detailError]).toEqual(["ok", "signed_out"]);
  });

  it("a reply that is not an object keeps the last detail and reads as a server error", async () => {
    fake.setReply("session_detail", { $sequence: [{ name: "ok", trackedSec: 5 }, "<html>", null] });
    const { result } = mount("pill");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.todayTracked).toBe(5);
    await act(() => result.current.reloadDetail());
    expect([result.current.detail?.name, result.current.detailError]).toEqual(["ok", "server"]);
  });

  it("icons: named keys stay, new images come in, the rest is dropped; app icons win", async () => {
    expect(nextDetailIcons({ "host:a.com": "A", "app:Old": "O" }, { icons: { "app:New": "N" }, iconKeys: ["app:New", "host:a.com"] })).toEqual({ "app:New": "N", "host:a.com": "A" });
    expect(nextDetailIcons({ "host:a.com": "A" }, { icons: { "app:New": "N" } })).toEqual({ "app:New": "N" });
    expect(nextDetailIcons({ "host:a.com": "A" }, {})).toEqual({});
    fake.setReply("session_detail", { icons: { "app:Code": "detail-code", "host:x.com": "X" } });
    fake.setReply("get_app_icons", { Code: "app-code" });
    const { result } = mount("panel");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.icons).toEqual({ "app:Code": "app-code", Code: "app-code", "host:x.com": "X" });
    await act(() => result.current.reloadDetail());
    expect(fake.callsOf("session_detail").at(-1)!.args.haveIcons).toEqual(["app:Code", "host:x.com"]);
  });

  it("app icons are loaded again when the agent's icon count changes", async () => {
    fake.setReply("get_status", { $sequence: [{ icon_count: 1 }, { icon_count: 1 }, { icon_count: 2 }] });
    mount("panel");
    for (let i = 0; i < 3; i++) await act(() => vi.advanceTimersByTimeAsync(i === 0 ? 0 : 2000));
    expect(count("get_app_icons")).toBe(2);
  });
});
