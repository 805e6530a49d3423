import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "./fake-bridge.js";
import { errorText, getCurrentWindow, invoke, invokeQuietly, listen, toError, windowLabel } from "./ipc";
import { usePoll } from "./poll";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window, { label: "mini" });
});
afterEach(() => {
  delete window.__KESTRUM_IPC__;
  vi.useRealTimers();
});

describe("invoke", () => {
  it("passes the command and its named arguments and resolves with the answer", async () => {
    fake.setReply("session_detail", { since: "x", trackedSec: 1200 });
    await expect(invoke("session_detail", { sinceMs: 5, haveIcons: ["a"] })).resolves.toEqual({ since: "x", trackedSec: 1200 });
    await expect(invoke("get_status")).resolves.toMatchObject({ paired: true });
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["session_detail", { sinceMs: 5, haveIcons: ["a"] }],
      ["get_status", {}],
    ]);
  });

  it.each<[string, (reason: unknown) => unknown, string]>([
    ["an Error", (r) => Promise.reject(new Error(String(r))), "offline"],
    ["a bare text", (r) => Promise.reject(r), "offline"],
    ["a record", () => Promise.reject({ code: 7 }), '{"code":7}'],
    ["a synchronous throw", () => {
      throw "signed_out";
    }, "signed_out"],
  ])("rejects with an Error carrying the text when the bridge rejects with %s", async (_name, behave, text) => {
    window.__KESTRUM_IPC__ = { label: "main", invoke: () => behave("offline") as Promise<unknown>, listen: () => Promise.resolve(() => {}) };
    const err = (await invoke("start_connect").catch((e: unknown) => e)) as Error;
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toBe(text);
  });

  it("rejects, never throws, without a bridge; the label is then empty", async () => {
    delete window.__KESTRUM_IPC__;
    await expect(invoke("get_status")).rejects.toThrow("the desktop bridge is not available");
    await expect(listen("widget-mode", () => {})).rejects.toBeInstanceOf(Error);
    expect(windowLabel()).toBe("");
  });

  it("quiet calls swallow failures", async () => {
    fake.setReply("track", { $error: "nope" });
    await expect(invokeQuietly("track", { event: "x" })).resolves.toBeUndefined();
  });

  it("turns any reason into text", () => {
    expect(errorText(new Error("server"))).toBe("server");
    expect(errorText("unpaired")).toBe("unpaired");
    expect(errorText(undefined)).toBe("undefined");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toError(cyclic).message).toBe("[object Object]");
  });
});

describe("listen and the current window", () => {
  it("hands payloads to the handler until unsubscribed", async () => {
    const seen: unknown[] = [];
    const stop = await listen<{ mode: string }>("widget-mode", (p) => seen.push(p));
    fake.emit("widget-mode", { mode: "panel", up: false });
    stop();
    fake.emit("widget-mode", { mode: "dot", up: false });
    expect(seen).toEqual([{ mode: "panel", up: false }]);
    expect(fake.listenerCount("widget-mode")).toBe(0);
  });

  it("reads the label synchronously and reaches the window commands", async () => {
    const w = getCurrentWindow();
    expect(w.label).toBe("mini");
    await w.startDragging();
    // The access table grants no hiding: the host refuses it (the views ignore the outcome).
    await expect(w.hide()).rejects.toThrow("Command plugin:window|hide not allowed by ACL");
    expect(fake.takeRefusals().map((r) => r.cmd)).toEqual(["plugin:window|hide"]);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:window|start_dragging", "plugin:window|hide"]);
  });
});

describe("usePoll", () => {
  function Poll({ interval }: { interval: number | null }) {
    const v = usePoll<{ n: number }>("get_status", interval);
    return <span>{v === undefined ? "none" : v.n}</span>;
  }
  const flush = () => act(async () => {});
  const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

  it("keeps the last answer through failures and never-answered calls", async () => {
    vi.useFakeTimers();
    fake.setReply("get_status", { $sequence: [{ n: 1 }, { $error: "offline" }, { $never: true }, { n: 4 }] });
    const { container } = render(<Poll interval={1000} />);
    await flush();
    expect(container.textContent).toBe("1");
    await advance(1000);
    expect(container.textContent).toBe("1");
    await advance(1000);
    expect(container.textContent).toBe("1");
    await advance(1000);
    expect(container.textContent).toBe("4");
    expect(fake.callsOf("get_status")).toHaveLength(4);
  });

  it("drops an answer that arrives after a newer one", async () => {
    vi.useFakeTimers();
    fake.setReply("get_status", { $sequence: [{ $delayMs: 2500, $value: { n: 1 } }, { $delayMs: 10, $value: { n: 2 } }] });
    const { container } = render(<Poll interval={1000} />);
    await advance(1010);
    expect(container.textContent).toBe("2");
    await advance(2000);
    expect(container.textContent).toBe("2");
  });

  it("stops on unmount and takes no late answer", async () => {
    vi.useFakeTimers();
    fake.setReply("get_status", { $delayMs: 500, $value: { n: 9 } });
    const { unmount } = render(<Poll interval={1000} />);
    unmount();
    await advance(5000);
    expect(fake.callsOf("get_status")).toHaveLength(1);
  });

  it("does not poll with no interval", async () => {
    const { container } = render(<Poll interval={null} />);
    await flush();
    expect(container.textContent).toBe("none");
    expect(fake.calls).toHaveLength(0);
  });
});
