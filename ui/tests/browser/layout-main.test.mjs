// The layout check over the main window (420 × 620): every screen of the walk, in the seven locales
// and both themes, measured by layout-check.mjs. One page serves every state.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before } from "node:test";
import { browserFixture, ensureScreenshotDir, newContext, openWindow, runFor, test } from "./harness.mjs";
import { measureState, queryReplies, reload, shotLocales, summarize } from "./layout-check.mjs";
import { CONFIG, MAIN_TIME, UNPAIRED, status } from "./main-fixture.mjs";

const fx = browserFixture(before, after);
const POLL_MS = 3000;

const unpaired = status({ paired: false, tracking: false });
const goal = status({ today_sec: 11520, today_productive_sec: 9000, target_sec: 21600, ai_today_sec: 3300 });
// Ten hours and more: the widest time the ring holds.
const longGoal = status({ today_sec: 40000, today_productive_sec: 36300, target_sec: 43200, buffered: 3 });
const signedOut = status({ auth_failed: true, buffered: 2, buffered_ai: 1 });

// Each state: the replies of its page load, what the user does, what to wait for, and the status whose
// locale the walk changes.
export const MAIN_STATES = [
  { name: "loading", replies: { get_config: { $never: true } }, status: status(), wait: "[data-screen=loading]" },
  { name: "load-error", replies: { get_config: CONFIG, get_status: { $sequence: [status(), { $error: "core busy" }, status()] } }, status: status(), wait: "[data-screen=load-error]" },
  { name: "welcome", replies: { get_config: UNPAIRED, get_status: unpaired }, status: unpaired, wait: "[data-screen=welcome]" },
  {
    name: "welcome-failed", replies: { get_config: UNPAIRED, get_status: unpaired, start_connect: { $error: "offline" } }, status: unpaired,
    wait: "[data-screen=welcome]", act: (p) => p.click(".welcome button.cta"), then: ".welcome [role=alert]",
  },
  {
    name: "connecting", replies: { get_config: UNPAIRED, get_status: status({ paired: false, connect_state: "waiting" }), start_connect: null },
    status: status({ paired: false, connect_state: "waiting" }), wait: "[data-screen=welcome]", act: (p) => p.click(".welcome button.cta"), then: "[data-testid=connect-waiting]",
  },
  {
    name: "expired", replies: { get_config: UNPAIRED, get_status: status({ paired: false, connect_state: "expired" }), start_connect: null },
    status: status({ paired: false, connect_state: "expired" }), wait: "[data-screen=welcome]", act: (p) => p.click(".welcome button.cta"), then: "[data-testid=connect-expired]",
  },
  {
    name: "all-set", replies: { get_config: UNPAIRED, get_status: unpaired }, status: status(), wait: "[data-screen=welcome]",
    // The pairing completes: the next status poll sees it and loads the Config with its token.
    act: async (p) => {
      await p.evaluate((c) => window.__kestrumFake.setReply("get_config", c), CONFIG);
      await p.evaluate((s) => window.__kestrumFake.setReply("get_status", s), status());
      await runFor(p, POLL_MS);
    },
    then: "[data-screen=all-set]",
  },
  { name: "home-goal", replies: { get_config: CONFIG, get_status: goal, check_update: "0.5.0" }, status: goal, wait: "[data-testid=update-row] button" },
  { name: "home-goal-long", replies: { get_config: { ...CONFIG, tracking: false }, get_status: longGoal }, status: longGoal, wait: "[data-screen=home]" },
  {
    name: "home-signed-out", replies: { get_config: CONFIG, get_status: signedOut, capture_support: { screen: false, setup: "failed" }, update_required: true },
    status: signedOut, wait: "[data-testid=update-row]",
  },
  // A Flatpak or Snap install names its own store.
  ...["flatpak", "snap"].map((word) => ({
    name: `home-update-${word}`, replies: { get_config: CONFIG, get_status: goal, distribution: word, update_required: true },
    status: goal, wait: "[data-testid=update-row]",
  })),
  {
    name: "home-error", replies: { get_config: CONFIG, get_status: status({ ai_today_sec: 5400 }), open_dashboard: { $error: "no browser" } }, status: status({ ai_today_sec: 5400 }),
    wait: "[data-screen=home]", act: (p) => p.click(".kq-btn-ghost.cta"), then: "[data-testid=action-error]",
  },
  {
    name: "settings", replies: { get_config: CONFIG, get_status: status() }, status: status(),
    wait: "[data-screen=home]", act: (p) => p.click(".settings summary"), then: ".settings-body",
  },
];

test("every main-window state fits in the seven locales and both themes", async () => {
  const shots = shotLocales();
  const dir = shots.size ? ensureScreenshotDir() : null;
  const context = await newContext(fx.browser, fx.server.base);
  const page = await openWindow(context, fx.server.base, {
    replies: MAIN_STATES[0].replies,
    waitForView: false,
    clock: MAIN_TIME,
    before: async (p) => {
      await p.addInitScript(queryReplies);
      await p.emulateMedia({ reducedMotion: "reduce" });
    },
  });
  const problems = [];
  for (const s of MAIN_STATES) {
    await reload(page, fx.server.base, s.replies);
    await page.waitForSelector(s.wait);
    if (s.act) await s.act(page);
    if (s.then) await page.waitForSelector(s.then);
    const shot = async (locale, theme) => {
      if (shots.has(locale)) await page.screenshot({ path: path.join(dir, `layout-main-${s.name}-${locale}-${theme}.png`), fullPage: true });
    };
    problems.push(...(await measureState(page, { where: `main ${s.name}`, status: s.status, pollMs: POLL_MS, scrolls: true, shot })));
    assert.deepEqual(page.pageErrors, [], s.name);
  }
  assert.deepEqual(context.offMachine, []);
  await context.close();
  const found = summarize(problems);
  assert.deepEqual(found, [], found.join("\n"));
});
