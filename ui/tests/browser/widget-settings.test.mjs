// The widget's settings page and the extension prompt's answers in chromium at the panel's size.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, fakeCalls, fastForward, settle, test } from "./harness.mjs";
import { PANEL, calls, done, modeCalls, openWidget, session, setReply, status, text, texts } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);
describe("settings page", () => {
  test("switches send the opposite values, logout takes two clicks, version and update rows", async () => {
    const page = await openWidget(fx, { replies: { ...PANEL, check_update: "1.2.3", install_update: { $never: true }, set_privacy: { $sequence: [{ device_token: "t", screenshots: true, ocr: false }] }, set_autostart: { device_token: "t", autostart: false }, set_chat_project_matching: { device_token: "t", chat_project_matching: true }, unpair: { device_token: "" } } });
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector(".settings-panel .version");
    assert.equal(await text(page, ".version"), "Kestrum 0.1.0");
    assert.deepEqual(await texts(page, ".set-section h4"), ["Update", "General", "Privacy", "Account"]);
    assert.equal(await text(page, "[data-section=update] .row-title"), "Kestrum 1.2.3 is ready");
    assert.equal(await page.getAttribute('button[aria-label="Settings"]', "aria-pressed"), "true");
    await page.click('button[aria-label="Read on-screen text"]');
    await page.waitForFunction(() => document.querySelector('button[aria-label="Read on-screen text"]')?.getAttribute("aria-pressed") === "false");
    await page.click('button[aria-label="Launch on login"]');
    await page.click('button[aria-label="Match AI chats to projects"]');
    await page.waitForFunction(() => window.__kestrumFake.callsOf("set_chat_project_matching").length === 1);
    assert.deepEqual(await fakeCalls(page, "set_privacy"), [{ screenshots: true, ocr: false }]);
    assert.deepEqual(await fakeCalls(page, "set_autostart"), [{ on: false }]);
    assert.deepEqual(await fakeCalls(page, "set_chat_project_matching"), [{ on: true }]);
    // logout: armed, disarmed by losing focus, armed again, confirmed
    await page.click('button[aria-label="Log out"]');
    await page.waitForSelector('button[aria-label="Confirm log out"]');
    await page.click(".settings-panel h2");
    await page.waitForSelector('button[aria-label="Log out"]');
    assert.equal(await calls(page, "unpair"), 0);
    await setReply(page, "get_status", status({ paired: false, session: null }));
    await page.click('button[aria-label="Log out"]');
    await page.click('button[aria-label="Confirm log out"]');
    await page.waitForSelector("section.panel.signin");
    assert.equal(await calls(page, "unpair"), 1);
    await setReply(page, "get_config", { device_token: "" });
    await page.click(".panel-head button[aria-label=Settings]");
    await page.waitForSelector(".settings-panel .version");
    assert.equal(await page.$$eval(".danger", (l) => l.length), 0);
    // the update row installs
    await page.click('button[aria-label="Restart to update"]');
    await page.waitForSelector("text=Updating…");
    assert.equal(await calls(page, "install_update"), 1);
    await done(page);
  });

  test("without screen capture only chat matching is listed; a failed change shows the widget's alert until the next success", async () => {
    const page = await openWidget(fx, { locale: "de-DE", replies: { ...PANEL, capture_support: { screen: false, setup: "failed" }, set_autostart: { $sequence: [{ $error: "disk" }, { autostart: false }] } } });
    await page.click(".panel-head button[aria-label=Einstellungen]");
    await page.waitForSelector("[data-section=setup]");
    assert.equal(await page.$$eval("[data-section=privacy] .switch", (l) => l.length), 1);
    assert.equal(await page.$$eval("[data-section=update]", (l) => l.length), 0);
    await page.click('button[aria-label="Bei der Anmeldung starten"]');
    await page.waitForSelector(".widget-alert[role=alert]");
    await page.click('button[aria-label="Bei der Anmeldung starten"]');
    await page.waitForFunction(() => !document.querySelector(".widget-alert"));
    assert.deepEqual(await fakeCalls(page, "set_autostart"), [{ on: false }, { on: false }]);
    await done(page);
  });
});

describe("extension prompt answers", () => {
  const prompt = (over) => status({ browser_focused: true, session: session({ current_app: "Firefox" }), ...over });
  const cases = [
    { name: "install without the key sends open_extension_page, then the dismissal", needsKey: false, button: "Install the extension", replies: {}, sent: ["open_extension_page", "dismiss_extension_prompt"], alert: false },
    { name: "show the key opens the main window, then the dismissal", needsKey: true, button: "Show the key", replies: {}, sent: ["show_main_window", "dismiss_extension_prompt"], alert: false },
    { name: "a refused extension page sends no dismissal and sets the alert", needsKey: false, button: "Install the extension", replies: { open_extension_page: { $error: "no browser" } }, sent: ["open_extension_page"], alert: true },
    { name: "the close button dismisses and keeps the panel open", needsKey: false, button: "close", replies: {}, sent: ["dismiss_extension_prompt"], alert: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await openWidget(fx, { replies: { ...PANEL, get_status: prompt({ extension_needs_key: c.needsKey }), show_main_window: null, open_extension_page: null, dismiss_extension_prompt: null, ...c.replies } });
      await page.waitForSelector("section[aria-label='Session details']");
      await fastForward(page, 121000);
      await page.waitForSelector("section[aria-label='Browser extension']");
      if (c.button === "close") await page.click("section[aria-label='Browser extension'] button[aria-label=Close]");
      else await page.click(`text=${c.button}`);
      await page.waitForSelector("section[aria-label='Session details']");
      await page.waitForFunction((last) => window.__kestrumFake.calls.some((x) => x.cmd === last), c.sent.at(-1));
      if (c.alert) await page.waitForSelector(".widget-alert");
      await settle(page);
      const sent = (await page.evaluate(() => window.__kestrumFake.calls.map((x) => x.cmd))).filter((x) => ["show_main_window", "open_extension_page", "dismiss_extension_prompt"].includes(x));
      assert.deepEqual(sent, c.sent);
      assert.equal(await page.$$eval(".widget-alert", (l) => l.length), c.alert ? 1 : 0);
      assert.deepEqual(await modeCalls(page), []);
      await done(page);
    });
  }
});
