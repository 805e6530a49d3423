// The mode chain and what the pill derives from the status.
import { afterEach, describe, expect, it, vi } from "vitest";
import { clockSeconds, derive, focusBand, pendingQuestion, pillLabelKey, stateChip, waveBars } from "./derive";
import { ModeChain, type ChainHost } from "./modeChain";
import { readStatus, type WidgetMode } from "../bridge/replies";

/** A status reply as the widget reads it (none before the first). */
const read = (reply: object | undefined) => (reply === undefined ? undefined : readStatus(reply)!);

afterEach(() => vi.useRealTimers());

/** A wait for the chain's next step, sized for a busy machine (vite.config.ts). */
const step = { timeout: Number(process.env.KESTRUM_TEST_WAIT_MS) || 60000 };

/** A host that records what happens and answers set_widget_mode when told to. */
function recordingHost(initial: WidgetMode = "dot") {
  const log: string[] = [];
  let shown: WidgetMode = initial;
  const pending: { mode: WidgetMode; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const host: ChainHost = {
    shown: () => shown,
    renderNow: (m) => {
      shown = m;
      log.push(`render ${m}`);
    },
    nextFrame: () => {
      log.push("frame");
      return Promise.resolve();
    },
    setWindowMode: (m) => {
      log.push(`set ${m}`);
      return new Promise((resolve, reject) => pending.push({ mode: m, resolve, reject }));
    },
    commit: (m, up) => {
      shown = m;
      log.push(`commit ${m} ${up ? "up" : "down"}`);
    },
  };
  const answer = async (v: unknown = "down") => {
    await vi.waitFor(() => expect(pending.length).toBeGreaterThan(0), step);
    pending.shift()!.resolve(v);
  };
  const fail = async () => {
    await vi.waitFor(() => expect(pending.length).toBeGreaterThan(0), step);
    pending.shift()!.reject(new Error("window gone"));
  };
  return { host, log, answer, fail, shown: () => shown, pending };
}

describe("mode chain", () => {
  it("a burst of requests works towards the last target, one step at a time", async () => {
    const h = recordingHost("pill");
    const chain = new ModeChain(h.host, "pill");
    const a = chain.request("panel");
    const b = chain.request("pill");
    const c = chain.request("panel");
    await h.answer("up");
    await a;
    // every queued step reads the latest target
    await h.answer("up");
    await h.answer("down");
    await Promise.all([b, c]);
    expect(h.log).toEqual(["set panel", "commit panel up", "set panel", "commit panel up", "set panel", "commit panel down"]);
    expect(h.shown()).toBe("panel");
  });

  it("shrinking takes the panel away before the window; growing enlarges the window first", async () => {
    const h = recordingHost("panel");
    const chain = new ModeChain(h.host, "panel");
    const p = chain.request("pill");
    await h.answer();
    await p;
    expect(h.log).toEqual(["render pill", "frame", "set pill", "commit pill down"]);
    h.log.length = 0;
    const q = chain.request("panel");
    await h.answer("up");
    await q;
    expect(h.log).toEqual(["set panel", "commit panel up"]);
  });

  it("a failed window call counts as down and the view still changes mode", async () => {
    const h = recordingHost("dot");
    const chain = new ModeChain(h.host);
    const p = chain.request("pill");
    await h.fail();
    await p;
    expect(h.log).toEqual(["set pill", "commit pill down"]);
    // the chain goes on after a failure
    const q = chain.request("dot");
    await h.answer("up");
    await q;
    expect(h.shown()).toBe("dot");
  });

  it("the opening guard covers the call and 800 ms after it; an older timer does not end a newer guard", async () => {
    vi.useFakeTimers();
    const h = recordingHost("pill");
    const chain = new ModeChain(h.host, "pill");
    const p = chain.request("panel");
    expect(chain.guard).toBe(false); // the step has not started yet
    await vi.advanceTimersByTimeAsync(0);
    expect(chain.guard).toBe(true);
    h.pending.shift()!.resolve("down");
    await p;
    await vi.advanceTimersByTimeAsync(799);
    expect(chain.guard).toBe(true);
    // close and reopen before the first timer ends: the new step's guard holds through its own call
    const q = chain.request("pill");
    await vi.advanceTimersByTimeAsync(0);
    h.pending.shift()!.resolve("down");
    await q;
    expect(chain.guard).toBe(false);
    const r = chain.request("panel");
    await vi.advanceTimersByTimeAsync(5);
    expect(chain.guard).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(chain.guard).toBe(true);
    h.pending.shift()!.resolve("down");
    await r;
    await vi.advanceTimersByTimeAsync(800);
    expect(chain.guard).toBe(false);
  });

  it.each<[unknown, WidgetMode]>([
    ["dot", "dot"],
    ["pill", "pill"],
    ["panel", "panel"],
    ["activity", "panel"],
    ["PILL", "panel"],
  ])("the shell's mode %s is shown as %s without a command or guard", (name, mode) => {
    const h = recordingHost("dot");
    const chain = new ModeChain(h.host);
    chain.apply(name, true);
    expect(h.log).toEqual([`commit ${mode} up`]);
    expect(chain.latest).toBe(mode);
    expect(chain.guard).toBe(false);
  });
});

describe("derived state", () => {
  it.each<[object | undefined, string]>([
    [undefined, "Paused"],
    [{ paired: false }, "SignedOut"],
    [{ paired: true, auth_failed: true, connect_state: "done" }, "SignedOut"],
    [{ paired: true, connect_state: "done", session: { state: "active" } }, "Ready"],
    [{ paired: true, connect_state: "idle", session: { state: "idle" } }, "Tracking"],
    [{ paired: true, tracking: true, session: null }, "Tracking"],
    [{ paired: true, tracking: true, session: { state: "paused" } }, "Paused"],
  ])("status %j reads %s", (status, word) => {
    expect(derive(read(status)).stateWord).toBe(word);
  });

  it("a question is pending only while signed in, not ready, and not skipped", () => {
    const detail = { ask: { appName: "Chrome", urlHost: "YouTube.com" } };
    const signedIn = derive(read({ paired: true, connect_state: "idle" }));
    expect(pendingQuestion(detail, signedIn, new Set())).toBe(detail.ask);
    expect(pendingQuestion(detail, signedIn, new Set(["youtube.com"]))).toBeNull();
    expect(pendingQuestion(detail, derive(read({ paired: false })), new Set())).toBeNull();
    expect(pendingQuestion(detail, derive(read({ paired: true, connect_state: "done" })), new Set())).toBeNull();
  });

  it.each<[string, Parameters<typeof clockSeconds>[0], number]>([
    ["signed out", { session: { state: "active" }, now: 10_000, todaySec: 99, sampleAt: 0, signedOut: true, ready: false }, 0],
    ["ready", { session: null, now: 10_000, todaySec: 99, sampleAt: 0, signedOut: false, ready: true }, 0],
    ["paused with an end", { session: { state: "paused", pause: { until: 1_000 } }, now: 400_500, todaySec: 99, sampleAt: 0, signedOut: false, ready: false }, 600],
    ["pause ended already", { session: { state: "paused", pause: { until: 100 } }, now: 400_500, todaySec: 99, sampleAt: 0, signedOut: false, ready: false }, 0],
    ["paused without an end", { session: { state: "paused", pause: { until: null } }, now: 400_500, todaySec: 99.7, sampleAt: 0, signedOut: false, ready: false }, 99],
    ["active runs between samples", { session: { state: "active" }, now: 12_999, todaySec: 100, sampleAt: 10_000, signedOut: false, ready: false }, 102],
    ["idle stands still", { session: { state: "idle" }, now: 12_999, todaySec: 100, sampleAt: 10_000, signedOut: false, ready: false }, 100],
    ["before any status", { session: undefined, now: 12_999, todaySec: 1200, sampleAt: null, signedOut: false, ready: false }, 1200],
    ["a clock behind the sample", { session: { state: "active" }, now: 5_000, todaySec: 100, sampleAt: 10_000, signedOut: false, ready: false }, 100],
  ])("clock: %s", (_name, input, secs) => {
    expect(clockSeconds(input)).toBe(secs);
  });

  it.each<[string | undefined, number | null, boolean, boolean, string]>([
    ["active", 90, true, false, ""],
    ["active", 90, false, true, "pill.ready"],
    ["paused", 90, false, false, "pill.paused"],
    ["off", 90, false, false, "pill.stopped"],
    ["stopped", null, false, false, "pill.stopped"],
    ["idle", 90, false, false, "pill.idle"],
    ["active", 80, false, false, "pill.flow"],
    ["active", 79, false, false, "pill.session"],
    [undefined, null, false, false, "pill.session"],
  ])("pill label for %s with score %s", (state, score, signedOut, ready, key) => {
    expect(pillLabelKey(state, score, signedOut, ready)).toBe(key);
  });

  it("bands, wave bars and state chips", () => {
    expect([null, 80, 79, 60, 59, 40, 39].map((s) => focusBand(s).tone)).toEqual(["none", "flow", "good", "good", "mixed", "mixed", "low"]);
    const wave = Array.from({ length: 30 }, (_, i) => (i < 10 ? 1 : i === 29 ? 2 : i === 28 ? null : 0.5));
    const bars = waveBars(wave);
    expect(bars).toHaveLength(20);
    expect(bars.slice(-3)).toEqual([59, 18, 100]);
    expect(waveBars(undefined)).toEqual([]);
    expect(stateChip({ state: "idle" })).toEqual({ cls: "on", key: "panel.tracking" });
    expect(stateChip({ state: "paused" })).toEqual({ cls: "paused", key: "panel.paused" });
    expect(stateChip(null)).toEqual({ cls: "off", key: "panel.stopped" });
  });
});

describe("the shell's echo of a request", () => {
  it("an event that arrives while steps are queued does not change their target", async () => {
    const h = recordingHost("pill");
    const chain = new ModeChain(h.host, "pill");
    const a = chain.request("panel");
    await vi.waitFor(() => expect(h.pending.length).toBe(1), step);
    chain.request("pill");
    // the shell's event for the first call, delivered before its answer
    chain.apply("panel", false);
    h.pending.shift()!.resolve("down");
    await a;
    await h.answer("down");
    await vi.waitFor(() => expect(h.shown()).toBe("pill"), step);
    expect(h.log).toEqual(["set panel", "commit panel down", "render pill", "frame", "set pill", "commit pill down"]);
    expect(chain.latest).toBe("pill");
    // once the chain is idle the shell's events apply again
    await Promise.resolve();
    chain.apply("panel", true);
    expect(h.shown()).toBe("panel");
  });
});
