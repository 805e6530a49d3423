// The main window in chromium at its own size (420 × 620): light and dark screenshots of each screen.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe } from "node:test";
import { browserFixture, ensureScreenshotDir, newContext, openWindow, runFor, test } from "./harness.mjs";
import { CONFIG, MAIN_TIME, UNPAIRED, status, waitScreen } from "./main-fixture.mjs";

const fx = browserFixture(before, after);

describe("screenshots of each screen", () => {
  const screens = [
    { name: "loading", replies: { get_config: { $never: true }, get_status: { $never: true } }, wait: "loading" },
    { name: "load-error", replies: { get_config: CONFIG, get_status: { $error: "core busy" } }, wait: "load-error" },
    { name: "welcome", replies: { get_config: UNPAIRED, get_status: status({ paired: false }) }, wait: "welcome" },
    {
      name: "connecting", replies: { get_config: UNPAIRED, get_status: status({ paired: false, connect_state: "waiting" }), start_connect: null },
      wait: "welcome", act: (p) => p.click(".welcome button.cta"), then: "[data-testid=connect-waiting]",
    },
    {
      name: "expired", replies: { get_config: UNPAIRED, get_status: status({ paired: false, connect_state: "expired" }), start_connect: null },
      wait: "welcome", act: (p) => p.click(".welcome button.cta"), then: "[data-testid=connect-expired]",
    },
    {
      name: "all-set",
      // The load and the first poll see the device unpaired; the next poll sees it paired and loads the
      // Config with its token.
      replies: { get_config: { $sequence: [UNPAIRED, CONFIG] }, get_status: { $sequence: [status({ paired: false }), status({ paired: false }), status()] } },
      wait: "welcome", act: (p) => runFor(p, 3000), then: "[data-screen=all-set]",
    },
    {
      name: "home-goal",
      replies: { get_config: CONFIG, get_status: status({ today_sec: 11520, today_productive_sec: 9000, target_sec: 21600, ai_today_sec: 3300 }), check_update: "0.5.0" },
      wait: "home", then: "[data-testid=update-row]",
    },
    {
      name: "home-goal-met",
      replies: { get_config: { ...CONFIG, tracking: false }, get_status: status({ today_sec: 30000, today_productive_sec: 22000, target_sec: 21600, buffered: 3 }) },
      wait: "home",
    },
    {
      name: "home-signed-out",
      replies: { get_config: CONFIG, get_status: status({ auth_failed: true, buffered: 2, buffered_ai: 1 }), capture_support: { screen: false, setup: "failed" }, update_required: true },
      wait: "home", then: "[data-testid=update-row]", full: true,
    },
    {
      name: "settings", replies: { get_config: CONFIG, get_status: status() },
      wait: "home", act: (p) => p.click(".settings summary"), full: true,
    },
  ];
  test("light and dark", async () => {
    const dir = ensureScreenshotDir();
    const context = await newContext(fx.browser, fx.server.base, { colorScheme: "light" });
    for (const s of screens) {
      const page = await openWindow(context, fx.server.base, {
        replies: s.replies,
        theme: null,
        clock: MAIN_TIME,
      });
      await waitScreen(page, s.wait);
      if (s.act) await s.act(page);
      if (s.then) await page.waitForSelector(s.then);
      await page.evaluate(() => document.fonts.ready);
      // Let the ring's drawing animation finish.
      await runFor(page, 1000);
      for (const theme of ["light", "dark"]) {
        // With no stored choice the page follows the system scheme.
        await page.emulateMedia({ colorScheme: theme });
        await page.waitForFunction((th) => document.documentElement.getAttribute("data-theme") === th, theme);
        await page.screenshot({ path: path.join(dir, `main-${s.name}-${theme}.png`), fullPage: s.full === true, animations: "disabled" });
      }
      assert.deepEqual(page.pageErrors, [], s.name);
      await page.close();
    }
    assert.deepEqual(context.offMachine, []);
    await context.close();
  });
});
