// The widget's modes in chromium at the window sizes the shell sets: the mode chain, the collapse and
// opening-guard timers, the shell's events and the automatic openings.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, fakeCalls, fastForward, runFor, runUntil, settle, test } from "./harness.mjs";
import { status, openWidget, shellMode, waitMode, runToMode, viewport, modeCalls, modeOf, done } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);

describe("mode chain", () => {
  test("dot -> pill -> panel -> pill -> dot at the shell's sizes, with page views", async () => {
    const page = await openWidget(fx);
    await waitMode(page, "dot");
    assert.deepEqual(await viewport(page), [64, 64]);
    assert.equal(await page.getAttribute(".dot", "class"), "dot on");
    assert.equal(await page.getAttribute(".dot", "aria-label"), "Kestrum: tracking. Open");
    await page.click(".dot");
    await waitMode(page, "pill");
    assert.deepEqual(await viewport(page), [457, 80]);
    const pill = await page.$eval(".pill", (e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]);
    assert.deepEqual(pill, [441, 64]);
    await page.click(".pill-face");
    await waitMode(page, "panel");
    assert.deepEqual(await viewport(page), [547, 980]);
    await page.waitForSelector("section.panel[aria-label='Session details']");
    assert.equal(await page.getAttribute(".pill-face", "aria-expanded"), "true");
    // Leaving the panel waits for a frame: the view shows the pill before the window shrinks.
    await page.click(".pill-mark");
    await waitMode(page, "pill");
    await page.click(".pill-mark");
    await runToMode(page, "dot");
    assert.deepEqual(await viewport(page), [64, 64]);
    assert.deepEqual(await modeCalls(page), ["pill", "panel", "pill", "dot"]);
    assert.deepEqual(await fakeCalls(page, "track"), [{ event: "widget_panel_viewed", props: { panel: "session" } }]);
    await done(page);
  });

  test("two quick clicks on the face leave window and view in the pill; a failed call counts as down", async () => {
    const page = await openWidget(fx, { replies: { get_widget_mode: { mode: "pill", up: false }, set_widget_mode: { $delayMs: 150, $value: "up" } } });
    await waitMode(page, "pill");
    // The shell's stand-in emits "widget-mode" once it has sized the window for an answer.
    await page.evaluate(() => window.__KESTRUM_IPC__.listen("widget-mode", () => (window.__kqPlaced = (window.__kqPlaced ?? 0) + 1)));
    // Both clicks come before the first answer: the page's clock stands still until the test runs it.
    await page.click(".pill-face");
    await page.click(".pill-face");
    await runUntil(page, () => window.__kestrumFake.callsOf("set_widget_mode").length === 2 && window.__kqPlaced === 2);
    assert.equal(await modeOf(page), "pill");
    assert.deepEqual(await modeCalls(page), ["panel", "pill"]);
    assert.deepEqual(await viewport(page), [457, 80]);
    // a refused call: the view still changes and the panel opens downward
    await page.evaluate(() => window.__kestrumFake.setReply("set_widget_mode", { $error: "no window" }));
    await page.click(".pill-face");
    await waitMode(page, "panel");
    await settle(page);
    assert.equal(await page.getAttribute("[data-view=mini]", "class"), "widget widget-panel");
    await done(page);
  });

  test("the shell's events: activity shows the panel, dot shows the dot, both without a command", async () => {
    const page = await openWidget(fx);
    await waitMode(page, "dot");
    await shellMode(page, "activity", true);
    await waitMode(page, "panel");
    assert.equal(await page.getAttribute("[data-view=mini]", "class"), "widget widget-panel up");
    await shellMode(page, "dot");
    await waitMode(page, "dot");
    await page.evaluate(() => window.__kestrumFake.emit("widget-mode", { up: true }));
    await page.evaluate(() => window.__kestrumFake.emit("widget-mode", null));
    await settle(page);
    assert.equal(await modeOf(page), "dot");
    assert.deepEqual(await modeCalls(page), []);
    await done(page);
  });
});

describe("timers", () => {
  test("the pill stays while the pointer rests on it and collapses 10 s after it leaves", async () => {
    const page = await openWidget(fx, { replies: { get_widget_mode: { mode: "pill", up: false } } });
    await waitMode(page, "pill");
    const pointer = (type) => page.$eval(".widget", (el, t) => el.dispatchEvent(new PointerEvent(t, { bubbles: true, relatedTarget: null })), type);
    await pointer("pointerover");
    await runFor(page, 25000);
    assert.equal(await modeOf(page), "pill");
    await pointer("pointerout");
    await runFor(page, 9900);
    assert.equal(await modeOf(page), "pill");
    await runFor(page, 200);
    await waitMode(page, "dot");
    assert.deepEqual(await modeCalls(page), ["dot"]);
    await done(page);
  });

  test("a blur during the opening call or 800 ms after it keeps the panel; a later blur, or one after a shell opening, collapses it", async () => {
    const page = await openWidget(fx, { replies: { get_widget_mode: { mode: "pill", up: false }, set_widget_mode: { $delayMs: 1000, $value: "down" } } });
    await waitMode(page, "pill");
    const blur = async () => {
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      await settle(page);
    };
    await page.click(".pill-face");
    await runFor(page, 500);
    await blur();
    await runFor(page, 600); // answered at 1000 ms
    await waitMode(page, "panel");
    await runFor(page, 700);
    await blur();
    await runFor(page, 50);
    assert.equal(await modeOf(page), "panel");
    assert.deepEqual(await modeCalls(page), ["panel"]);
    await runFor(page, 100);
    await blur();
    await runFor(page, 1100);
    await waitMode(page, "pill");
    assert.deepEqual(await modeCalls(page), ["panel", "pill"]);
    // opened by the shell (tray): no guard
    await shellMode(page, "panel");
    await waitMode(page, "panel");
    await blur();
    await runFor(page, 1100);
    await waitMode(page, "pill");
    await done(page);
  });

  test("the extension prompt opens after 120 s of browser focus without the extension; 119 s and another app start the count again", async () => {
    const focused = status({ browser_focused: true, session: { state: "active", current_app: "Firefox", wave: [] } });
    const away = status({ browser_focused: false });
    const page = await openWidget(fx, { replies: { get_status: focused } });
    await page.waitForSelector(".dot.on");
    // Long spans of one status are jumped: each timer due on the way fires once. After each move the
    // page has taken the replies it asked for (runFor and fastForward wait for that).
    await fastForward(page, 112000);
    assert.equal(await modeOf(page), "dot");
    await page.evaluate((s) => window.__kestrumFake.setReply("get_status", s), away);
    await runFor(page, 5000);
    await page.evaluate((s) => window.__kestrumFake.setReply("get_status", s), focused);
    await runFor(page, 5000);
    await fastForward(page, 110000);
    assert.equal(await modeOf(page), "dot");
    await runFor(page, 10000);
    await waitMode(page, "panel");
    await page.waitForSelector("section.panel[aria-label='Browser extension']");
    assert.equal(await page.textContent(".setup-body h2"), "See the site, not just Firefox");
    // "Not now" sends only the dismissal; the session page follows and the panel stays open
    await page.click("text=Not now");
    await page.waitForSelector("section.panel[aria-label='Session details']");
    await settle(page);
    assert.deepEqual((await page.evaluate(() => window.__kestrumFake.calls.map((c) => c.cmd))).filter((c) => /extension|main_window/.test(c)), ["dismiss_extension_prompt"]);
    const views = (await fakeCalls(page, "track")).map((a) => a.props.panel);
    assert.deepEqual(views, ["extension_prompt", "session"]);
    await done(page);
  });

  test("ready opens the panel once; start tracking sends start_session once and leads to the session page", async () => {
    const ready = status({ connect_state: "done", session: { state: "idle", wave: [] } });
    const started = status();
    // The page's clock stands still: the second click of the double click comes before the answer.
    const page = await openWidget(fx, { replies: { get_status: ready, start_session: { $delayMs: 300, $value: {} } } });
    await waitMode(page, "panel");
    await page.waitForSelector("section.panel[aria-label=\"You're all set\"]");
    assert.equal(await page.textContent(".pill-label"), "READY");
    assert.equal(await page.textContent(".pill-clock"), "00:00:00");
    await page.evaluate((s) => window.__kestrumFake.setReply("get_status", s), started);
    await page.dblclick(".cta");
    await runFor(page, 300);
    await page.waitForSelector("section.panel[aria-label='Session details']");
    assert.equal((await fakeCalls(page, "start_session")).length, 1);
    assert.deepEqual(await modeCalls(page), ["panel"]);
    await done(page);
  });
});
