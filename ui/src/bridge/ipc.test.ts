import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "./fake-bridge.js";
import { errorText, invoke, listen, toError, windowLabel } from "./ipc";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window, { label: "mini" });
});
afterEach(() => {
  delete window.__KESTRUM_IPC__;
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

  it("turns any reason into text", () => {
    expect(errorText(new Error("server"))).toBe("server");
    expect(errorText("unpaired")).toBe("unpaired");
    expect(errorText(undefined)).toBe("undefined");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toError(cyclic).message).toBe("[object Object]");
  });
});

describe("listen", () => {
  it("hands payloads to the handler until unsubscribed", async () => {
    const seen: unknown[] = [];
    const stop = await listen("widget-mode", (p) => seen.push(p));
    fake.emit("widget-mode", { mode: "panel", up: false });
    stop();
    fake.emit("widget-mode", { mode: "dot", up: false });
    expect(seen).toEqual([{ mode: "panel", up: false }]);
    expect(fake.listenerCount("widget-mode")).toBe(0);
  });
});
