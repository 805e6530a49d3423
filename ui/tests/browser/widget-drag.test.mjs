// The widget in chromium at the window sizes the shell sets: the drag threshold, and the signed-out
// dot, pill and sign-in page.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, fakeCalls, settle, test } from "./harness.mjs";
import { status, openWidget, waitMode, openPanel, done } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);

describe("drag", () => {
  for (const [dist, drags] of [[5, false], [6, true]]) {
    test(`a press moved ${dist} px ${drags ? "starts a window drag and the click does nothing" : "releases as a click"}`, async () => {
      const page = await openWidget(fx, { replies: { get_widget_mode: { mode: "pill", up: false } } });
      await waitMode(page, "pill");
      const box = await page.$eval(".pill-face", (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      await page.mouse.move(box.x + (dist === 5 ? 3 : 0), box.y + (dist === 5 ? 4 : 6));
      await page.mouse.up();
      if (drags) await page.waitForFunction(() => window.__kestrumFake.callsOf("plugin:window|start_dragging").length === 1);
      else await waitMode(page, "panel");
      await settle(page);
      assert.equal((await fakeCalls(page, "plugin:window|start_dragging")).length, drags ? 1 : 0);
      assert.equal(await page.getAttribute("[data-view=mini]", "data-mode"), drags ? "pill" : "panel");
      await done(page);
    });
  }

  test("a press released at once, and a move without the button held, start no drag", async () => {
    const page = await openWidget(fx);
    await waitMode(page, "dot");
    await page.mouse.move(32, 32);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.move(50, 50);
    await waitMode(page, "pill");
    assert.equal((await fakeCalls(page, "plugin:window|start_dragging")).length, 0);
    await done(page);
  });
});

describe("sign-in", () => {
  test("signed out: warn dot, product name and fixed wave; the panel is the sign-in page and sign-in can be retried", async () => {
    const page = await openWidget(fx, { locale: "de-DE", replies: { get_status: status({ paired: false, browser_focused: true, session: null }), start_connect: { $sequence: [{ $error: "offline" }, null] } } });
    await waitMode(page, "dot");
    assert.equal(await page.getAttribute(".dot", "class"), "dot warn");
    await openPanel(page);
    assert.equal(await page.textContent(".pill-label"), "Kestrum");
    assert.equal(await page.$$eval(".wave i", (l) => l.length), 14);
    assert.equal(await page.textContent(".pill-right .chip"), "Nicht angemeldet");
    await page.waitForSelector("section.panel.signin");
    await page.click(".cta");
    await page.waitForSelector(".setup-alert[role=alert]");
    await page.click(".cta");
    await page.waitForFunction(() => !document.querySelector(".setup-alert"));
    assert.equal((await fakeCalls(page, "start_connect")).length, 2);
    assert.deepEqual(await fakeCalls(page, "dismiss_extension_prompt"), []);
    await done(page);
  });
});
