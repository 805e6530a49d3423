// The main window in chromium at its own size (420 × 620): the sign-in walk from welcome to home,
// the settings switches, the status poll's visibility rule and the failure texts, in English and German.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, fakeCalls, runFor, takeRefusals, test } from "./harness.mjs";
import { CONFIG, UNPAIRED, status, TEXT, LOCALES, screenOf, waitScreen, text, count, setReply, openMain, closeMain } from "./main-fixture.mjs";

const fx = browserFixture(before, after);

describe("sign-in walk", () => {
  for (const [lang, webLocale] of LOCALES) {
    test(`${lang}: welcome → failed start → sign-in → expired → retry → all set → home`, async () => {
      const T = TEXT[lang];
      const { context, page } = await openMain(fx, webLocale, {
        get_config: UNPAIRED,
        get_status: status({ paired: false, tracking: false, connect_state: "idle" }),
        start_connect: { $sequence: [{ $error: "test mode: sign-in is disabled" }, { $delayMs: 400, $value: null }, null] },
      });
      await waitScreen(page, "welcome");
      const button = page.locator(".welcome button.cta");
      assert.equal(await button.textContent(), T.signIn);

      // A failed start shows the fixed alert, whatever the core's text.
      await button.click();
      await page.waitForSelector("[role=alert]");
      assert.equal(await text(page, "[role=alert]"), T.unreachable);

      // A start under way: the button is disabled and says so.
      await button.click();
      await page.waitForFunction((t) => document.querySelector(".welcome button.cta")?.textContent === t, T.opening);
      assert.equal(await button.isDisabled(), true);
      assert.equal(await page.locator("[role=alert]").count(), 0);
      await runFor(page, 400);
      await page.waitForSelector("[data-testid=connect-waiting]");
      assert.equal(await text(page, ".connect-pending .kq-label"), T.finishTitle);
      assert.equal(await text(page, ".steps li.done"), T.stepTabOpened);
      assert.equal(await text(page, ".connect-pending button"), T.startOver);

      // The connect poll: first tick 1.5 s after connecting; "expired" shows the expired form and goes on.
      const configCalls = await count(page, "get_config");
      await setReply(page, "get_status", status({ paired: false, tracking: false, connect_state: "expired" }));
      await runFor(page, 1500);
      await page.waitForSelector("[data-testid=connect-expired]");
      assert.ok((await count(page, "get_config")) > configCalls);
      assert.equal(await text(page, ".connect-pending .kq-label"), T.expiredTitle);

      // Retry sends a new start_connect and waits again.
      await page.click("[data-testid=connect-expired] button");
      await setReply(page, "get_status", status({ paired: false, tracking: false, connect_state: "waiting" }));
      await runFor(page, 1500); // the connect poll's next tick brings the waiting state
      await page.waitForSelector("[data-testid=connect-waiting]");
      assert.equal(await count(page, "start_connect"), 3);

      // The pairing completes: the next tick brings the token and shows All set once.
      await setReply(page, "get_config", { ...CONFIG, tracking: false });
      await setReply(page, "get_status", status({ connect_state: "done", tracking: false }));
      await runFor(page, 1500);
      await waitScreen(page, "all-set");
      assert.equal(await text(page, ".allset h2"), T.allSetTitle);

      // Got it asks to hide the window (the host's access table refuses it) and shows Home: paused right after pairing.
      await page.click(`text=${T.gotIt}`);
      await waitScreen(page, "home");
      assert.deepEqual(await fakeCalls(page, "plugin:window|hide"), [{ label: "main" }]);
      assert.deepEqual((await takeRefusals(page)).map((r) => r.message), ["Command plugin:window|hide not allowed by ACL"]);
      assert.equal(await text(page, "[data-testid=chip]"), T.chipPaused);
      assert.equal(await text(page, "[data-testid=tracking-row] .row-title"), T.trackingPaused);
      assert.equal(await text(page, "[data-testid=tracking-row] .fine"), T.nothingWhilePaused);

      // Resume sends set_tracking on and reloads.
      await setReply(page, "set_tracking", CONFIG);
      await setReply(page, "get_config", CONFIG);
      await setReply(page, "get_status", status({ buffered: 1 }));
      const loads = await count(page, "get_config");
      await page.click(`[data-testid=tracking-row] button`);
      await page.waitForFunction((t) => document.querySelector("[data-testid=chip]")?.textContent === t, T.chipTracking);
      assert.deepEqual(await fakeCalls(page, "set_tracking"), [{ on: true }]);
      await page.waitForFunction((n) => window.__kestrumFake.callsOf("get_config").length > n, loads);
      await page.waitForFunction((t) => document.querySelector("[data-testid=tracking-row] .fine")?.textContent === t, T.oneBuffered);
      assert.equal(await text(page, "[data-testid=tracking-row] button"), T.pause);

      // Further polls never bring All set back; the core's unpair brings Welcome, and pairing again All set.
      await runFor(page, 3000);
      assert.equal(await screenOf(page), "home");
      await setReply(page, "get_status", status({ paired: false }));
      await setReply(page, "get_config", UNPAIRED);
      await runFor(page, 3000);
      await waitScreen(page, "welcome");
      await setReply(page, "get_status", status());
      await setReply(page, "get_config", CONFIG);
      await runFor(page, 3000);
      await waitScreen(page, "all-set");
      await closeMain(context, page);
    });
  }

  test("a paired device opens on Home, never on All set; Start over leaves the core's pairing to finish", async () => {
    const { context, page } = await openMain(fx, "en-US", { get_config: CONFIG, get_status: status({ auth_failed: true }), start_connect: null });
    await waitScreen(page, "home");
    assert.equal(await text(page, "[data-testid=chip]"), TEXT.en.chipSignedOut);
    assert.equal(await page.getAttribute("[data-testid=chip]", "class"), "chip warn");
    await page.click(`[data-testid=signed-out] button`);
    await page.waitForSelector("[data-testid=connect-waiting]");
    await page.click(`text=${TEXT.en.startOver}`);
    await page.waitForSelector("[data-testid=signed-out]");
    const starts = await count(page, "start_connect");
    // The user still approves in the browser: the status poll picks it up.
    await setReply(page, "get_status", status({ connect_state: "done" }));
    await runFor(page, 3000);
    await page.waitForFunction(() => !document.querySelector("[data-testid=signed-out]"));
    assert.equal(await screenOf(page), "home");
    assert.equal(await count(page, "start_connect"), starts);
    await closeMain(context, page);
  });
});

describe("home", () => {
  for (const [lang, webLocale] of LOCALES) {
    test(`${lang}: a failing load, dashboard and tracking switch show their texts; a failing refresh shows the load error`, async () => {
      const T = TEXT[lang];
      const { context, page } = await openMain(fx, webLocale, {
        get_config: CONFIG,
        get_status: { $sequence: [{ $error: "core busy" }, { $error: "core busy" }, status()] },
        open_dashboard: { $error: "no browser" },
        set_tracking: { $sequence: [{ $error: "config.json: read-only file system" }, { ...CONFIG, tracking: false }] },
        capture_support: { screen: false, setup: "failed" },
      });
      await waitScreen(page, "load-error");
      assert.equal(await text(page, "[role=alert]"), T.loadError("core busy"));
      await page.click(`text=${T.tryAgain}`);
      await waitScreen(page, "home");
      assert.equal(await text(page, "[data-testid=today-card] .kq-label"), T.focusedToday);
      assert.equal(await text(page, ".big-time"), lang === "de" ? "1 h 30 min" : "1h 30m");
      assert.equal(await text(page, "[data-testid=today-card] .fine"), T.aiEmpty);
      assert.equal(await text(page, "[data-testid=setup-card] .row-title"), T.setupTitle);

      await page.click(".kq-btn-ghost.cta");
      await page.waitForSelector("[data-testid=action-error]");
      assert.equal(await text(page, "[data-testid=action-error]"), T.browserFailed("https://app.kestrum.example"));

      await page.click("[data-testid=tracking-row] button");
      await page.waitForFunction(() => document.querySelector("[data-testid=action-error]")?.textContent === "config.json: read-only file system");
      assert.equal(await text(page, "[data-testid=chip]"), T.chipTracking);

      // The switch succeeds, then its refresh fails: the load error hides Home until a load succeeds.
      await setReply(page, "get_status", { $error: "offline" });
      await setReply(page, "get_config", { ...CONFIG, tracking: false });
      await page.click("[data-testid=tracking-row] button");
      await waitScreen(page, "load-error");
      assert.equal(await text(page, "[role=alert]"), T.loadError("offline"));
      assert.deepEqual(await fakeCalls(page, "set_tracking"), [{ on: false }, { on: false }]);
      await setReply(page, "get_status", status());
      await page.click(`text=${T.tryAgain}`);
      await waitScreen(page, "home");
      assert.equal(await text(page, "[data-testid=chip]"), T.chipPaused);
      await closeMain(context, page);
    });

    test(`${lang}: each settings switch fails back to the stored value, then takes the reply`, async () => {
      const T = TEXT[lang];
      const flipped = (field) => ({ $sequence: [{ $error: `${field} refused` }, { ...CONFIG, [field]: !CONFIG[field] }] });
      const { context, page } = await openMain(fx, webLocale, {
        get_config: CONFIG,
        get_status: status(),
        set_autostart: flipped("autostart"),
        set_chat_project_matching: flipped("chat_project_matching"),
        set_privacy: { $sequence: [{ $error: "screenshots refused" }, { ...CONFIG, screenshots: false }, { $error: "ocr refused" }, { ...CONFIG, screenshots: false, ocr: false }] },
      });
      await waitScreen(page, "home");
      await page.click(`summary:text("${T.settings}")`);
      const cases = [
        ["autostart", "set_autostart", { on: false }],
        ["screenshots", "set_privacy", { screenshots: false, ocr: true }],
        ["ocr", "set_privacy", { screenshots: false, ocr: false }],
        ["chat_project_matching", "set_chat_project_matching", { on: true }],
      ];
      for (const [name, cmd, args] of cases) {
        const box = page.locator(`input[name=${name}]`);
        const stored = await box.isChecked();
        const calls = (await fakeCalls(page, cmd)).length;
        await box.click();
        await page.waitForFunction((t) => document.querySelector("[data-testid=action-error]")?.textContent === t, `${name} refused`);
        assert.equal(await box.isChecked(), stored, `${name} back to the stored value`);
        await box.click();
        await page.waitForFunction(([n, s]) => document.querySelector(`input[name=${n}]`).checked !== s, [name, stored]);
        assert.equal(await page.locator("[data-testid=action-error]").count(), 0, "a success clears the error line");
        assert.deepEqual((await fakeCalls(page, cmd)).slice(calls), [args, args]);
      }
      await closeMain(context, page);
    });
  }
});

describe("visibility", () => {
  test("no status poll while the page is hidden, one at once when shown; the connect poll goes on hidden", async () => {
    const { context, page } = await openMain(fx, "en-US", { get_config: CONFIG, get_status: status() }, { visibility: true });
    await waitScreen(page, "home");
    const polls = () => count(page, "get_status");
    const start = await polls();
    await runFor(page, 6000);
    assert.equal(await polls(), start + 2);
    await page.evaluate(() => window.__kqSetVisible(false));
    await runFor(page, 60000);
    assert.equal(await polls(), start + 2);
    await page.evaluate(() => window.__kqSetVisible(true));
    assert.equal(await polls(), start + 3);
    await runFor(page, 3000);
    assert.equal(await polls(), start + 4);

    // Signed out, connecting, hidden: the connect poll still reads config and status every 1.5 s.
    await setReply(page, "get_status", status({ auth_failed: true }));
    await setReply(page, "start_connect", null);
    await runFor(page, 3000);
    await page.click("[data-testid=signed-out] button");
    await page.waitForSelector("[data-testid=connect-waiting]");
    await page.evaluate(() => window.__kqSetVisible(false));
    const hiddenAt = await polls();
    await runFor(page, 4500);
    assert.equal(await polls(), hiddenAt + 3);
    await closeMain(context, page);
  });
});

describe("main-window look", () => {
  test("the desk chip and big time use the main window's own style", async () => {
    const { context, page } = await openMain(fx, "en-US", { get_config: CONFIG, get_status: status() });
    await waitScreen(page, "home");
    const style = await page.evaluate(() => {
      const chip = getComputedStyle(document.querySelector(".chip.on"));
      const big = getComputedStyle(document.querySelector(".big-time"));
      return { chip: [chip.color, chip.backgroundColor], big: [big.backgroundImage, big.color, big.fontWeight] };
    });
    assert.deepEqual(style, { chip: ["rgb(38, 126, 56)", "rgb(231, 246, 234)"], big: ["none", "rgb(20, 20, 20)", "500"] });
    await closeMain(context, page);
  });
});
