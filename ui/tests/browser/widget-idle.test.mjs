// At rest nothing on either page moves for ever: every animation of the widget (dot, pill, panel) and
// of the main window's home ends, since each frame of an animation repaints the window. The widget
// still shows that it records when still: a ring around the dot, the newest wave bar in green.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { browserFixture, newContext, openWindow, test } from "./harness.mjs";
import { openWidget, waitMode } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);

/**
 * Holds every animation of the page at its start (a playback rate of 0 for the page's animations),
 * so that a finite one is still there to be seen however slowly the machine gets to look.
 */
async function holdAnimations(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
}

/** The page's animations as "name iterations" (Infinity for an endless one). */
const animations = (page) =>
  page.evaluate(() => document.getAnimations().map((a) => `${a.animationName ?? a.transitionProperty} ${a.effect.getComputedTiming().iterations}`));

test("the widget's animations end in every mode and leave a still ring and a green bar", async () => {
  const page = await openWidget(fx, { reducedMotion: "no-preference", before: holdAnimations });
  await waitMode(page, "dot");
  assert.deepEqual(await animations(page), ["kq-ring 3"]);
  // Where the ring comes to rest once its three widenings are over.
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  const ring = await page.$eval(".dot.on", (e) => {
    const s = getComputedStyle(e, "::after");
    return [s.content, s.opacity, s.borderTopWidth, s.borderTopColor];
  });
  assert.deepEqual(ring, ['""', "0.9", "2px", "rgb(47, 154, 69)"]);

  await page.click(".dot");
  await waitMode(page, "pill");
  await page.waitForSelector(".wave.live i:last-child");
  assert.ok((await animations(page)).includes("kq-breathe 3"));
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  assert.equal(await page.$eval(".wave.live i:last-child", (e) => getComputedStyle(e).backgroundColor), "rgb(47, 154, 69)");

  await page.click(".pill-face");
  await waitMode(page, "panel");
  await page.waitForSelector(".panel");
  const endless = (await animations(page)).filter((a) => a.endsWith(" Infinity"));
  assert.deepEqual(endless, []);
  await page.context_.close();
});

test("the main window's home has no endless animation", async () => {
  const context = await newContext(fx.browser, fx.server.base, { reducedMotion: "no-preference" });
  const page = await openWindow(context, fx.server.base, { label: "main", before: holdAnimations });
  await page.waitForSelector("[data-screen=home]");
  assert.deepEqual((await animations(page)).filter((a) => a.endsWith(" Infinity")), []);
  await context.close();
});
