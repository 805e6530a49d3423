// The main window's pollers and switches under fake timers: the status poll follows the page's
// visibility, the connect poll runs every 1.5 s while connecting, and a failed setting leaves the
// stored value in place.
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { fakePage } from "../bridge/test-page";
import App from "../views/App";

const page = fakePage("main");
const { setVisibility } = page;

const settle = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const count = (cmd: string) => page.fake.callsOf(cmd).length;
const screenName = () => document.querySelector("[data-view]")?.getAttribute("data-screen");

describe("status poll", () => {
  it("polls every 3 s while visible, stops while hidden and polls at once when shown again", async () => {
    render(<App />);
    await settle();
    expect(screenName()).toBe("home");
    const atMount = count("get_status"); // the load's and the first poll's
    expect(atMount).toBe(2);
    await settle(9000);
    expect(count("get_status")).toBe(atMount + 3);
    setVisibility("hidden");
    await settle(30000);
    expect(count("get_status")).toBe(atMount + 3);
    setVisibility("visible");
    await settle();
    expect(count("get_status")).toBe(atMount + 4);
    setVisibility("visible"); // a second "visible" starts no second timer
    await settle(3000);
    expect(count("get_status")).toBe(atMount + 5);
  });

  it("reloads the Config when `paired` differs from the held token, and keeps trying while the reload fails", async () => {
    const stored = page.fake.replies.get_config;
    render(<App />);
    await settle();
    // The first poll answers before the load holds a Config: no Config counts as unpaired, so it reloads too.
    expect(count("get_config")).toBe(2);
    page.fake.setReply("get_status", { paired: false });
    page.fake.setReply("get_config", { $error: "busy" });
    await settle(3000);
    expect(count("get_config")).toBe(3);
    expect(screenName()).toBe("home");
    page.fake.setReply("get_config", { ...stored, device_token: "" });
    await settle(3000);
    expect(count("get_config")).toBe(4);
    expect(screenName()).toBe("welcome");
    await settle(3000);
    expect(count("get_config")).toBe(4); // no difference any more
  });

  it("stops at unmount", async () => {
    const { unmount } = render(<App />);
    await settle();
    unmount();
    const before = count("get_status");
    await settle(30000);
    expect(count("get_status")).toBe(before);
  });
});

describe("bad replies", () => {
  it("a status with mistyped fields shows Home with the absent values", async () => {
    page.fake.setReply("get_status", { paired: true, auth_failed: "yes", today_sec: "lots", target_sec: "6000", ai_today_sec: -5, buffered: null, buffered_ai: [1], connect_state: 7 });
    render(<App />);
    await settle();
    expect(screenName()).toBe("home");
    expect(screen.getByTestId("chip").className).toBe("chip on");
    expect(document.querySelector(".big-time")?.textContent).toBe("0s");
    expect(screen.getByTestId("tracking-row").textContent).toContain("Everything is saved ✓");
    expect(screen.queryByTestId("signed-out")).toBeNull();
  });

  it("a load whose Config is null shows the load error, and Try again recovers", async () => {
    const stored = page.fake.replies.get_config;
    page.fake.setReply("get_config", null);
    page.fake.setReply("get_status", { $never: true });
    render(<App />);
    await settle();
    expect(screenName()).toBe("load-error");
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong loading Kestrum: get_config: the reply holds no configuration");
    page.fake.setReply("get_config", stored);
    page.fake.setReply("get_status", { paired: true });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(screenName()).toBe("home");
  });
});

describe("connect poll", () => {
  it("reads Config and status every 1.5 s while connecting, skips a failed tick, ends on 'done', also while hidden", async () => {
    page.fake.setReply("get_config", { ...page.fake.replies.get_config, device_token: "" });
    page.fake.setReply("get_status", { paired: false, connect_state: "idle" });
    page.fake.setReply("start_connect", null);
    render(<App />);
    await settle();
    expect(screenName()).toBe("welcome");
    setVisibility("hidden"); // the status poll stops; the connect poll does not
    const configCalls = count("get_config");
    fireEvent.click(screen.getByRole("button", { name: "Sign in with your browser" }));
    await settle();
    expect(screen.getByTestId("connect-waiting")).toBeTruthy();
    await settle(1499);
    expect(count("get_config")).toBe(configCalls);
    page.fake.setReply("get_status", { $error: "busy" });
    await settle(1);
    expect([count("get_config"), screen.queryByTestId("connect-waiting") !== null]).toEqual([configCalls + 1, true]);
    page.fake.setReply("get_status", { paired: false, connect_state: "expired" });
    await settle(1500);
    expect(screen.getByTestId("connect-expired")).toBeTruthy();
    page.fake.setReply("get_status", { paired: true, connect_state: "done" });
    page.fake.setReply("get_config", { ...page.fake.replies.get_config, device_token: "new-token" });
    await settle(1500);
    expect(screenName()).toBe("all-set");
    const after = count("get_config");
    await settle(6000);
    expect(count("get_config")).toBe(after); // connecting ended, page hidden: nothing polls
  });
});

describe("settings switches", () => {
  const cases = [
    { name: "autostart", cmd: "set_autostart", args: { on: false }, field: "autostart" },
    { name: "screenshots", cmd: "set_privacy", args: { screenshots: false, ocr: true }, field: "screenshots" },
    { name: "ocr", cmd: "set_privacy", args: { screenshots: true, ocr: false }, field: "ocr" },
    { name: "chat_project_matching", cmd: "set_chat_project_matching", args: { on: true }, field: "chat_project_matching" },
  ] as const;
  const box = (name: string) => document.querySelector(`input[name=${name}]`) as HTMLInputElement;

  for (const c of cases) {
    it(`${c.name}: shows the new value only from the reply, and the stored one after a failure`, async () => {
      const stored = page.fake.replies.get_config;
      page.fake.setReply(c.cmd, { $sequence: [{ $error: "disk full" }, { $delayMs: 500, $value: { ...stored, [c.field]: !stored[c.field] } }] });
      render(<App />);
      await settle();
      const before = stored[c.field] as boolean;
      fireEvent.click(box(c.name));
      await settle();
      expect(box(c.name).checked).toBe(before);
      expect(screen.getByRole("alert").textContent).toBe("disk full");
      fireEvent.click(box(c.name));
      await settle(100);
      expect(box(c.name).checked).toBe(before); // no reply yet
      await settle(400);
      expect(box(c.name).checked).toBe(!before);
      expect(screen.queryByRole("alert")).toBeNull();
      expect(page.fake.callsOf(c.cmd).map((x) => x.args)).toEqual([c.args, c.args]);
    });
  }

  it("a reply that holds no Config is refused and the switch stays as stored", async () => {
    page.fake.setReply("set_autostart", null);
    render(<App />);
    await settle();
    fireEvent.click(box("autostart"));
    await settle();
    expect(box("autostart").checked).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe("set_autostart: the reply holds no configuration");
    expect(screenName()).toBe("home");
  });

  it("privacy switches show only while the capture support says `screen`", async () => {
    for (const [reply, shown] of [[{ screen: false, setup: "failed" }, false], [{ $error: "x" }, false], [{ $never: true }, false], [{ screen: true, setup: "not_needed" }, true]] as const) {
      page.fake.setReply("capture_support", reply);
      const { unmount } = render(<App />);
      await settle();
      expect([box("screenshots") !== null, box("ocr") !== null]).toEqual([shown, shown]);
      expect(document.body.textContent?.includes("Screenshots and on-screen text aren't available")).toBe(!shown);
      expect(screen.queryByTestId("setup-card") !== null).toBe(reply === null ? false : "setup" in reply && reply.setup === "failed");
      unmount();
    }
  });

  it("copy shows 'Copied' for 2 s after a successful write; a refused write shows nothing", async () => {
    const writes: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text: string) => (refuse ? Promise.reject(new Error("denied")) : (writes.push(text), Promise.resolve())) },
    });
    render(<App />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await settle();
    expect(writes).toEqual(["fake-listener-key"]);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await settle(1999);
    expect(screen.queryByRole("button", { name: "Copied" })).not.toBeNull();
    await settle(1);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    refuse = true;
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await settle();
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });
});
