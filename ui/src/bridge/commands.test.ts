// The typed command client against the host's command table, and its checks at the boundary: a reply
// of the wrong kind is a failed call with a clear text, an event payload of the wrong kind is dropped.
import { afterEach, beforeEach, describe, expect, inject, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "./fake-bridge.js";
import { COMMANDS, call, callQuietly, getCurrentWindow, subscribe, type CommandName } from "./commands";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window, { label: "mini" });
});
afterEach(() => {
  delete window.__KESTRUM_IPC__;
});

describe("the client and the host's command table", () => {
  const host = inject("commandTable");
  const hostKeys = new Map(host.commands.map((c) => [c.name, c.args]));
  // Commands of the host that no page calls.
  const UNCALLED = ["install_gnome_extension", "request_screen_access", "set_widget_expanded"];
  // Called although the host's access table does not grant it; the view ignores the refusal.
  const REFUSED = ["plugin:window|hide"];

  it("every command of the client is one of the host's, with exactly its argument keys", () => {
    for (const [name, spec] of Object.entries(COMMANDS)) {
      if (REFUSED.includes(name)) continue;
      expect(hostKeys.get(name), name).toBeDefined();
      expect([...spec.keys].sort(), name).toEqual([...hostKeys.get(name)!].sort());
      if (name.startsWith("plugin:")) expect(host.granted, name).toContain(name);
    }
    for (const name of REFUSED) expect([hostKeys.has(name), host.granted.includes(name)]).toEqual([false, false]);
  });

  it("every program command of the host is in the client, or is one no page calls", () => {
    const program = host.commands.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));
    const client = Object.keys(COMMANDS).filter((n) => !n.startsWith("plugin:"));
    expect([...client, ...UNCALLED].sort()).toEqual(program.sort());
  });
});

describe("calls", () => {
  it("send the arguments as given and resolve with the reply as read", async () => {
    fake.setReply("set_widget_mode", "sideways");
    fake.setReply("check_update", "");
    await expect(call("set_widget_mode", { mode: "panel" })).resolves.toBe("down");
    await expect(call("check_update")).resolves.toBeNull();
    await expect(call("pause_tracking", { minutes: null })).resolves.toBeNull();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["set_widget_mode", { mode: "panel" }],
      ["check_update", {}],
      ["pause_tracking", { minutes: null }],
    ]);
  });

  it.each<[CommandName, unknown, string]>([
    ["get_config", null, "get_config: the reply holds no configuration"],
    ["set_tracking", "ok", "set_tracking: the reply holds no configuration"],
    ["get_status", [1], "get_status: the reply holds no status"],
    ["get_widget_mode", "panel", "get_widget_mode: the reply holds no widget mode"],
    ["get_app_icons", null, "get_app_icons: the reply holds no icon map"],
    ["capture_support", true, "capture_support: the reply holds no capture support"],
    ["plugin:app|version", 3, "plugin:app|version: the reply holds no version"],
    ["session_detail", "<html>", "server"],
  ])("%s answering %j fails with %j", async (cmd, reply, text) => {
    fake.setReply(cmd, reply);
    const args: Record<string, unknown> = { set_tracking: { on: true }, session_detail: { sinceMs: null, haveIcons: [] } }[cmd as string] ?? {};
    await expect((call as (c: string, a: unknown) => Promise<unknown>)(cmd, args)).rejects.toThrow(new Error(text));
  });

  it("quiet calls swallow failures", async () => {
    fake.setReply("track", { $error: "nope" });
    await expect(callQuietly("track", { event: "x", props: {} })).resolves.toBeUndefined();
  });
});

describe("events and the current window", () => {
  it("hands each payload through its reader and drops those of the wrong kind", async () => {
    const seen: unknown[] = [];
    const stop = await subscribe("widget-mode", (p) => seen.push(p));
    for (const payload of [{ mode: "panel", up: true }, "dot", null, { up: true }]) fake.emit("widget-mode", payload);
    stop();
    fake.emit("widget-mode", { mode: "dot", up: false });
    expect(seen).toEqual([
      { mode: "panel", up: true },
      { mode: null, up: true },
    ]);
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
