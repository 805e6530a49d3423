// The readers of the core's replies: a missing or mistyped field reads as absent, a reply of the wrong
// kind as none (which the command client turns into a failed call).
import { describe, expect, it } from "vitest";
import { readCaptureSupport, readConfig, readIconMap, readSessionDetail, readShellMode, readStatus, type Config } from "./replies";

describe("status", () => {
  it("a status with missing or mistyped fields reads as the absent values", () => {
    expect(readStatus({ paired: "yes", auth_failed: 1, buffered: "3", buffered_ai: null, today_sec: NaN, target_sec: 600, connect_state: 5, locale: "de" })).toEqual({
      paired: false,
      tracking: false,
      auth_failed: false,
      buffered: 0,
      buffered_ai: 0,
      today_sec: 0,
      ai_today_sec: 0,
      today_productive_sec: 0,
      target_sec: 600,
      ai_active: false,
      connect_state: null,
      session: null,
      icon_count: 0,
      extension_active: false,
      extension_needs_key: false,
      browser_focused: false,
      extension_prompted: false,
      project_prompt: null,
      locale: "de",
    });
    for (const reply of [null, "ok", 3, [], undefined]) expect(readStatus(reply)).toBeNull();
  });

  it("the session and the project question are read by type", () => {
    const status = readStatus({
      session: { state: "paused", started_at_ms: "1", current_app: "Code", current_title: 7, streak_sec: 1.5e3, wave: [0.5, "x", null, 1], pause: { reason: "manual", until: "soon" } },
      project_prompt: { id: "p", name: "kestrum" },
      locale: 5,
    });
    expect(status?.session).toEqual({ state: "paused", started_at_ms: null, current_app: "Code", current_title: null, streak_sec: 1500, wave: [0.5, null, null, 1], pause: { until: null } });
    expect(status?.project_prompt).toEqual({ id: "p", name: "kestrum" });
    expect(status?.locale).toBeNull();
    for (const prompt of [{ id: 1, name: "x" }, { id: "p" }, "p", []]) expect(readStatus({ project_prompt: prompt })?.project_prompt).toBeNull();
    expect(readStatus({ session: { wave: "x", pause: 3 } })?.session).toMatchObject({ state: null, wave: [], pause: null, streak_sec: 0 });
  });
});

describe("Config", () => {
  it("a Config keeps its other keys and reads the view's fields by type", () => {
    const config = readConfig({ device_token: 42, tracking: "true", listener_key: "k", autostart: true, pause: { reason: "manual" } }) as Config;
    expect(config).toMatchObject({ device_token: "", tracking: false, listener_key: "k", autostart: true, server_url: "", pause: { reason: "manual" } });
    for (const reply of [null, "ok", [], true]) expect(readConfig(reply)).toBeNull();
  });

  it("a missing or mistyped switch reads as the Config's default", () => {
    expect(readConfig({})).toEqual({ server_url: "", device_token: "", tracking: false, screenshots: true, ocr: true, autostart: true, chat_project_matching: false, listener_key: "" });
    expect(readConfig({ screenshots: false, ocr: "no", autostart: 0, chat_project_matching: true })).toMatchObject({ screenshots: false, ocr: true, autostart: true, chat_project_matching: true });
  });
});

describe("session detail", () => {
  it("keeps the fields of their types, the runs that are objects and the icons that are texts", () => {
    const detail = readSessionDetail({
      since: "2025-03-07T08:50:00Z", name: 5, trackedSec: "60", aiSec: 30, split: { productive: 10, unproductive: "x", neutral: 3 }, focusScore: null,
      current: { appName: "Code", urlHost: null, durationSec: "9", agents: [{ tool: "claude", projectName: null }, "x", { tool: 3 }], guess: "yes", aiAssisted: true },
      recent: [{ appName: "Slack", start: "2025-03-07T09:25:00Z" }, "x", null, 3],
      ask: "Chrome",
      suggestion: { name: "Slack", agreeing: 2, corrections: "3", focus: "productive", match: { app: "Slack" }, key: "k" },
      icons: { "app:Code": "data:a", "host:x.com": 5 },
      iconKeys: ["app:Code", 7],
      locale: "de",
    });
    expect(detail).toEqual({
      since: "2025-03-07T08:50:00Z",
      aiSec: 30,
      split: { productive: 10 },
      current: { appName: "Code", agents: [{ tool: "claude" }, {}], aiAssisted: true },
      recent: [{ appName: "Slack", start: "2025-03-07T09:25:00Z" }],
      suggestion: { name: "Slack", agreeing: 2, focus: "productive", match: { app: "Slack" }, key: "k" },
      icons: { "app:Code": "data:a" },
      iconKeys: ["app:Code"],
    });
    for (const reply of ["<html>", null, [], 3]) expect(readSessionDetail(reply)).toBeNull();
  });
});

describe("the other replies", () => {
  it.each<[string, (reply: unknown) => unknown, unknown, unknown]>([
    ["shell mode", readShellMode, { mode: "activity", up: true }, { mode: "activity", up: true }],
    ["shell mode without a name", readShellMode, { mode: 3, up: "yes" }, { mode: null, up: false }],
    ["shell mode that is none", readShellMode, "panel", null],
    ["capture support", readCaptureSupport, { screen: true, setup: "not_needed" }, { screen: true, setup: "not_needed" }],
    ["capture support mistyped", readCaptureSupport, { screen: "yes", setup: 1 }, { screen: false, setup: "" }],
    ["capture support that is none", readCaptureSupport, null, null],
    ["icon map", readIconMap, { Code: "data:a", Slack: null }, { Code: "data:a" }],
    ["icon map that is none", readIconMap, ["data:a"], null],
  ])("%s", (_name, read, reply, expected) => {
    expect(read(reply)).toEqual(expected);
  });
});
