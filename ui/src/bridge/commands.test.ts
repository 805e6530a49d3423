// The typed command client against the host's command table, and its checks at the boundary: a reply
// of the wrong kind is a failed call with a clear text, an event payload of the wrong kind is dropped.
import { afterEach, beforeEach, describe, expect, inject, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "./fake-bridge.js";
import * as core from "./commands";

const { COMMANDS } = core;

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
    for (const [name, keys] of Object.entries(COMMANDS)) {
      if (REFUSED.includes(name)) continue;
      expect(hostKeys.get(name), name).toBeDefined();
      expect([...keys].sort(), name).toEqual([...hostKeys.get(name)!].sort());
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
  it("send their arguments under their keys and resolve with the reply as read", async () => {
    fake.setReply("set_widget_mode", "sideways");
    fake.setReply("check_update", "");
    fake.setReply("dismiss_extension_prompt", null);
    await expect(core.setWidgetMode("panel")).resolves.toBe("down");
    await expect(core.checkUpdate()).resolves.toBeNull();
    await expect(core.pauseTracking(null)).resolves.toBeNull();
    await expect(core.setPrivacy(false, true)).resolves.toMatchObject({ screenshots: true, ocr: true });
    await expect(core.sessionDetail(5, ["app:Code"])).resolves.toMatchObject({ trackedSec: 2400 });
    // a Config that no page reads is not checked
    await expect(core.dismissExtensionPrompt()).resolves.toBeNull();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["set_widget_mode", { mode: "panel" }],
      ["check_update", {}],
      ["pause_tracking", { minutes: null }],
      ["set_privacy", { screenshots: false, ocr: true }],
      ["session_detail", { sinceMs: 5, haveIcons: ["app:Code"] }],
      ["dismiss_extension_prompt", {}],
    ]);
  });

  it.each<[string, unknown, string, () => Promise<unknown>]>([
    ["get_config", null, "get_config: the reply holds no configuration", () => core.getConfig()],
    ["set_tracking", "ok", "set_tracking: the reply holds no configuration", () => core.setTracking(true)],
    ["get_status", [1], "get_status: the reply holds no status", () => core.getStatus()],
    ["get_widget_mode", "panel", "get_widget_mode: the reply holds no widget mode", () => core.getWidgetMode()],
    ["get_app_icons", null, "get_app_icons: the reply holds no icon map", () => core.getAppIcons()],
    ["capture_support", true, "capture_support: the reply holds no capture support", () => core.captureSupport()],
    ["plugin:app|version", 3, "plugin:app|version: the reply holds no version", () => core.appVersion()],
    ["session_detail", "<html>", "server", () => core.sessionDetail(null, [])],
  ])("%s answering %j fails with %j", async (cmd, reply, text, run) => {
    fake.setReply(cmd, reply);
    await expect(run()).rejects.toThrow(new Error(text));
  });

  it("quiet calls swallow failures", async () => {
    fake.setReply("track", { $error: "nope" });
    await expect(core.quietly(core.track("x", {}))).resolves.toBeUndefined();
  });
});

describe("events and the current window", () => {
  it("hands each payload through its reader and drops those of the wrong kind", async () => {
    const seen: unknown[] = [];
    const stop = await core.onWidgetMode((p) => seen.push(p));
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
    const w = core.getCurrentWindow();
    expect(w.label).toBe("mini");
    await w.startDragging();
    // The access table grants no hiding: the host refuses it (the views ignore the outcome).
    await expect(w.hide()).rejects.toThrow("Command plugin:window|hide not allowed by ACL");
    expect(fake.takeRefusals().map((r) => r.cmd)).toEqual(["plugin:window|hide"]);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["plugin:window|start_dragging", "plugin:window|hide"]);
  });
});
