// The fake bridge refuses what the host refuses, with the host's texts, before it looks at a reply;
// and its default replies cover exactly the program commands of the host's command table.
import { describe, expect, inject, it } from "vitest";
import { installFakeBridge, type CommandTable } from "./fake-bridge.js";

const table: CommandTable = {
  commands: [
    { name: "get_status", args: [] },
    { name: "new_command", args: [] },
    { name: "pause_tracking", args: ["minutes"] },
    { name: "plugin:app|version", args: [] },
  ],
  granted: ["plugin:app|version", "plugin:window|start_dragging"],
};
// Replies for the refused commands too: a refusal comes before any reply.
const replies = { open_settings: null, "plugin:window|hide": null, "plugin:window|start_dragging": null, "plugin:event|listen": null };

describe("with the host's command table", () => {
  it.each<[string, string, unknown, string]>([
    ["a program command the host lacks", "open_settings", {}, "unknown command open_settings"],
    ["a framework command outside the access table", "plugin:window|hide", { label: "main" }, "Command plugin:window|hide not allowed by ACL"],
    ["a granted framework command the host does not register", "plugin:window|start_dragging", { label: "mini" }, "command plugin:window|start_dragging is not available on this platform"],
    ["a key the command does not name", "pause_tracking", { minutes: 5, reason: "lunch" }, 'command pause_tracking: unexpected argument "reason"'],
    ["arguments that are a list", "get_status", [1], "command get_status: arguments must be a map, found sequence"],
    ["arguments that are a text", "get_status", "all", "command get_status: arguments must be a map, found string"],
    ["arguments that are an integer", "get_status", 7, "command get_status: arguments must be a map, found integer `7`"],
    ["arguments that are a fraction", "get_status", 1.5, "command get_status: arguments must be a map, found floating point `1.5`"],
    ["arguments that are a boolean", "get_status", true, "command get_status: arguments must be a map, found boolean `true`"],
    ["a command the host has and the fake does not answer", "new_command", {}, "fake bridge: no reply for new_command"],
  ])("refuses %s", async (_case, cmd, args, text) => {
    const fake = installFakeBridge(window, { table, replies });
    const err = await window.__KESTRUM_IPC__!.invoke(cmd, args as Record<string, unknown>).catch((e: unknown) => e);
    expect(err).toEqual(new Error(text));
    expect(fake.takeRefusals()).toEqual([{ cmd, args, message: text }]);
    expect(fake.callsOf(cmd)).toHaveLength(1);
  });

  it("lets a good call through to its reply: keys without a value do not travel, null arguments are none", async () => {
    const fake = installFakeBridge(window, { table, replies: { pause_tracking: "paused" } });
    const bridge = window.__KESTRUM_IPC__!;
    await expect(bridge.invoke("pause_tracking", { minutes: undefined })).resolves.toBe("paused");
    await expect(bridge.invoke("pause_tracking", null as unknown as Record<string, unknown>)).resolves.toBe("paused");
    await expect(bridge.invoke("plugin:app|version", {})).resolves.toBe("0.1.0");
    expect(fake.calls.map((c) => c.args)).toEqual([{}, null, {}]);
    expect(fake.refusals).toEqual([]);
  });

  it("a reply that is an error is no refusal, whatever its text", async () => {
    const fake = installFakeBridge(window, { table });
    fake.setReply("get_status", { $error: "unknown command get_status" });
    await expect(window.__KESTRUM_IPC__!.invoke("get_status", {})).rejects.toThrow("unknown command get_status");
    expect(fake.refusals).toEqual([]);
  });

  it("subscribes through the framework's event command, refused like any other", async () => {
    const refused: string[] = [];
    const fake = installFakeBridge(window, { table, replies });
    fake.onRefusal = (r) => refused.push(r.message);
    await expect(window.__KESTRUM_IPC__!.listen("widget-mode", () => {})).rejects.toThrow("Command plugin:event|listen not allowed by ACL");
    expect(fake.listenerCount("widget-mode")).toBe(0);
    expect(refused).toEqual(["Command plugin:event|listen not allowed by ACL"]);
    expect(fake.takeRefusals().map((r) => r.args)).toEqual([{ event: "widget-mode", handler: 1 }]);
  });

  it("arguments that are no JSON never reach the host", async () => {
    const fake = installFakeBridge(window, { table });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(window.__KESTRUM_IPC__!.invoke("get_status", cyclic)).rejects.toThrow(/^arguments are not JSON: /);
    expect(fake.calls).toEqual([]);
  });
});

describe("without a table", () => {
  it("answers what it has and names the rest an unknown command, recording no refusal", async () => {
    const fake = installFakeBridge(window, { table: null });
    await expect(window.__KESTRUM_IPC__!.invoke("pause_tracking", { minutes: 5, reason: "lunch" })).resolves.toMatchObject({ tracking: false });
    await expect(window.__KESTRUM_IPC__!.invoke("open_settings", {})).rejects.toThrow("unknown command open_settings");
    expect(fake.refusals).toEqual([]);
  });
});

describe("the default replies against the host's table", () => {
  const host = inject("commandTable");
  const defaults = installFakeBridge({}, { table: null }).replies;

  it("answer every program command of the host and none it lacks", () => {
    const program = host.commands.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));
    expect(Object.keys(defaults).filter((n) => !n.startsWith("plugin:")).sort()).toEqual(program.sort());
  });

  it("answer only framework commands the host registers and grants", () => {
    const framework = host.commands.map((c) => c.name).filter((n) => n.startsWith("plugin:"));
    for (const name of Object.keys(defaults).filter((n) => n.startsWith("plugin:"))) {
      expect(framework).toContain(name);
      expect(host.granted).toContain(name);
    }
  });
});
