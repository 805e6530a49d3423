// Screenshots of the widget in chromium: every mode and page, light and dark, the upward panel, the
// failure alert and the setup pages.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe } from "node:test";
import { browserFixture, ensureScreenshotDir, fastForward, settle, test } from "./harness.mjs";
import { PANEL, detail, done, openPanel, openWidget, runToMode, session, status } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);
describe("screenshots", () => {
  const shot = async (page, file) => {
    await settle(page);
    await page.evaluate(() => document.fonts.ready);
    // The panel's entry animation is taken at its end.
    await page.screenshot({ path: path.join(ensureScreenshotDir(), `${file}.png`), omitBackground: true, animations: "disabled" });
    const backgrounds = await page.evaluate(() => [document.documentElement, document.body, document.getElementById("root")].map((e) => getComputedStyle(e).backgroundColor));
    assert.deepEqual(backgrounds, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
  };

  test("dot, pill, panel (session, recent activity, settings) in the light theme", async () => {
    const page = await openWidget(fx, { replies: { get_status: status({ ai_active: true, project_prompt: { id: "p", name: "kestrum" } }), session_detail: detail({ ask: { appName: "Slack" } }), check_update: "1.2.3" } });
    await page.waitForSelector("[data-badge=question]");
    await shot(page, "widget-dot");
    await page.click(".dot");
    await page.waitForSelector(".question.q-pill");
    await shot(page, "widget-pill-question");
    await page.click(".question.q-pill >> button:text-is(\"Not now\")");
    await page.waitForSelector(".band.flow");
    await shot(page, "widget-pill");
    await page.click(".pill-face");
    await page.waitForSelector(".score-num");
    await shot(page, "widget-panel-session");
    await page.click(".section-head .link");
    await page.waitForSelector(".recent-list .run-row");
    await shot(page, "widget-recent");
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector(".version");
    await shot(page, "widget-settings");
    await done(page);
  });

  test("dark theme, upward panel and the failure alert in the pill", async () => {
    const page = await openWidget(fx, { theme: "dark", colorScheme: "dark", replies: { get_widget_mode: { mode: "panel", up: true }, stop_session: { $error: "x" } } });
    await page.waitForSelector(".score-num");
    await shot(page, "widget-panel-up-dark");
    await page.click("text=Stop session");
    await page.waitForSelector(".widget-alert");
    await shot(page, "widget-panel-alert-dark");
    await page.click(".pill-face");
    await runToMode(page, "pill");
    await shot(page, "widget-pill-alert-dark");
    await done(page);
  });

  test("signed out, ready and extension prompt", async () => {
    let page = await openWidget(fx, { replies: { get_status: status({ paired: false, session: null }) } });
    await page.waitForSelector(".dot.warn");
    await shot(page, "widget-dot-signed-out");
    await openPanel(page);
    await page.waitForSelector(".signin");
    await shot(page, "widget-signin");
    await done(page);
    page = await openWidget(fx, { replies: { get_status: status({ connect_state: "done", session: session({ state: "idle" }) }) } });
    await page.waitForSelector(".ready");
    await shot(page, "widget-ready");
    await done(page);
    page = await openWidget(fx, { replies: { ...PANEL, get_status: status({ browser_focused: true, extension_needs_key: true, session: session({ current_app: "Firefox" }) }) } });
    await page.waitForSelector(".score-num");
    await fastForward(page, 121000);
    await page.waitForSelector("section[aria-label='Browser extension']");
    await shot(page, "widget-extension");
    await done(page);
  });
});
