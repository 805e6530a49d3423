// The main window in chromium at its own size (420 × 620): the sign-in walk from welcome to home,
// the settings switches, the update row, the status poll's visibility rule and the failure texts, in
// English and German (the update row also in Japanese), plus light and dark screenshots of each screen.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserFixture, ensureScreenshotDir, fakeCalls, newContext, openWindow } from "./harness.mjs";
import { CONFIG, UNPAIRED, status } from "./main-fixture.mjs";

const fx = browserFixture(before, after);

// The texts the tests look for, from the locale tables.
const TEXT = {
  en: {
    signIn: "Sign in with your browser",
    opening: "Opening your browser…",
    unreachable: "We couldn't reach the sign-in page. Check your internet and try again.",
    finishTitle: "Finish signing in",
    stepTabOpened: "A browser tab just opened",
    startOver: "Start over",
    expiredTitle: "That sign-in took too long",
    allSetTitle: "You're all set",
    gotIt: "Got it",
    chipPaused: "Paused",
    chipTracking: "● Tracking",
    chipSignedOut: "Signed out",
    trackingPaused: "Tracking is paused",
    trackingOn: "Tracking is on",
    nothingWhilePaused: "Nothing is recorded while paused.",
    resume: "Resume",
    pause: "Pause",
    allSaved: "Everything is saved ✓",
    oneBuffered: "1 moment kept safe — it'll sync by itself.",
    focusedToday: "You've focused today",
    aiEmpty: "When your AI tools work, their time shows up here too.",
    settings: "Settings",
    loadError: (e) => `Something went wrong loading Kestrum: ${e}`,
    tryAgain: "Try again",
    browserFailed: (url) => `Couldn't open your browser — visit ${url} directly.`,
    signInAgain: "Sign in again",
    setupTitle: "GNOME couldn't load the Kestrum extension",
    requiredTitle: "Update required",
    requiredUnsupported: "This version of Kestrum is no longer supported. Get the latest from kestrum.example/download.",
    requiredVersion: (v) => `Update required: Kestrum ${v}`,
    requiredDetail: "This version is no longer supported. Restart to update — your time is kept safe.",
    ready: (v) => `Kestrum ${v} is ready`,
    failed: "The update didn't install — check your internet and try again.",
    restart: "Restart",
    updating: "Updating…",
  },
  de: {
    signIn: "Mit dem Browser anmelden",
    opening: "Dein Browser wird geöffnet…",
    unreachable: "Wir konnten die Anmeldeseite nicht erreichen. Prüfe deine Internetverbindung und versuche es erneut.",
    finishTitle: "Anmeldung abschließen",
    stepTabOpened: "Ein Browser-Tab hat sich gerade geöffnet",
    startOver: "Neu beginnen",
    expiredTitle: "Die Anmeldung hat zu lange gedauert",
    allSetTitle: "Alles bereit",
    gotIt: "Verstanden",
    chipPaused: "Pausiert",
    chipTracking: "● Erfassung läuft",
    chipSignedOut: "Abgemeldet",
    trackingPaused: "Erfassung ist pausiert",
    trackingOn: "Erfassung ist an",
    nothingWhilePaused: "Während der Pause wird nichts aufgezeichnet.",
    resume: "Fortsetzen",
    pause: "Pausieren",
    allSaved: "Alles gespeichert ✓",
    oneBuffered: "1 Moment sicher verwahrt — er wird von selbst synchronisiert.",
    focusedToday: "Heute fokussiert",
    aiEmpty: "Wenn deine KI-Tools arbeiten, erscheint ihre Zeit auch hier.",
    settings: "Einstellungen",
    loadError: (e) => `Beim Laden von Kestrum ist etwas schiefgelaufen: ${e}`,
    tryAgain: "Erneut versuchen",
    browserFailed: (url) => `Dein Browser ließ sich nicht öffnen — besuche ${url} direkt.`,
    signInAgain: "Erneut anmelden",
    setupTitle: "GNOME konnte die Kestrum-Erweiterung nicht laden",
    requiredTitle: "Update erforderlich",
    requiredUnsupported: "Diese Version von Kestrum wird nicht mehr unterstützt. Hol dir die neueste unter kestrum.example/download.",
    requiredVersion: (v) => `Update erforderlich: Kestrum ${v}`,
    requiredDetail: "Diese Version wird nicht mehr unterstützt. Starte neu, um zu aktualisieren — deine Zeit bleibt sicher.",
    ready: (v) => `Kestrum ${v} ist bereit`,
    failed: "Das Update wurde nicht installiert — prüfe deine Internetverbindung und versuche es erneut.",
    restart: "Neu starten",
    updating: "Wird aktualisiert…",
  },
};
const LOCALES = [
  ["en", "en-US"],
  ["de", "de-DE"],
];

const screenOf = (page) => page.getAttribute("[data-view=main]", "data-screen");
const waitScreen = (page, name) => page.waitForSelector(`[data-view=main][data-screen=${name}]`);
const text = (page, selector) => page.textContent(selector);
const count = (page, cmd) => page.evaluate((c) => window.__kestrumFake.callsOf(c).length, cmd);
const setReply = (page, cmd, reply) => page.evaluate(([c, r]) => window.__kestrumFake.setReply(c, r), [cmd, reply]);

async function open(locale, replies, options = {}) {
  const context = await newContext(fx.browser, fx.server.base, { locale, colorScheme: options.colorScheme ?? "light" });
  const page = await openWindow(context, fx.server.base, {
    replies,
    before: async (p) => {
      await p.clock.install({ time: Date.UTC(2026, 11, 17, 9, 0) });
      if (options.visibility) {
        await p.addInitScript(() => {
          window.__kqVisible = true;
          Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (window.__kqVisible ? "visible" : "hidden") });
          window.__kqSetVisible = (v) => {
            window.__kqVisible = v;
            document.dispatchEvent(new Event("visibilitychange"));
          };
        });
      }
    },
  });
  return { context, page };
}

async function done(context, page) {
  assert.deepEqual(page.pageErrors, []);
  assert.deepEqual(context.offMachine, []);
  await context.close();
}

describe("sign-in walk", () => {
  for (const [lang, webLocale] of LOCALES) {
    test(`${lang}: welcome → failed start → sign-in → expired → retry → all set → home`, async () => {
      const T = TEXT[lang];
      const { context, page } = await open(webLocale, {
        get_config: UNPAIRED,
        get_status: status({ paired: false, tracking: false, connect_state: "idle" }),
        start_connect: { $sequence: [{ $error: "test mode: sign-in is disabled" }, { $delayMs: 400, $value: null }, null] },
        "plugin:window|hide": { $error: "not allowed" },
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
      await page.clock.runFor(400);
      await page.waitForSelector("[data-testid=connect-waiting]");
      assert.equal(await text(page, ".connect-pending .kq-label"), T.finishTitle);
      assert.equal(await text(page, ".steps li.done"), T.stepTabOpened);
      assert.equal(await text(page, ".connect-pending button"), T.startOver);

      // The connect poll: first tick 1.5 s after connecting; "expired" shows the expired form and goes on.
      const configCalls = await count(page, "get_config");
      await setReply(page, "get_status", status({ paired: false, tracking: false, connect_state: "expired" }));
      await page.clock.runFor(1500);
      await page.waitForSelector("[data-testid=connect-expired]");
      assert.ok((await count(page, "get_config")) > configCalls);
      assert.equal(await text(page, ".connect-pending .kq-label"), T.expiredTitle);

      // Retry sends a new start_connect and waits again.
      await page.click("[data-testid=connect-expired] button");
      await setReply(page, "get_status", status({ paired: false, tracking: false, connect_state: "waiting" }));
      await page.waitForSelector("[data-testid=connect-waiting]");
      assert.equal(await count(page, "start_connect"), 3);

      // The pairing completes: the next tick brings the token and shows All set once.
      await setReply(page, "get_config", { ...CONFIG, tracking: false });
      await setReply(page, "get_status", status({ connect_state: "done", tracking: false }));
      await page.clock.runFor(1500);
      await waitScreen(page, "all-set");
      assert.equal(await text(page, ".allset h2"), T.allSetTitle);

      // Got it hides the window (refused here) and shows Home: paused right after pairing.
      await page.click(`text=${T.gotIt}`);
      await waitScreen(page, "home");
      assert.deepEqual(await fakeCalls(page, "plugin:window|hide"), [{ label: "main" }]);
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
      await page.clock.runFor(3000);
      assert.equal(await screenOf(page), "home");
      await setReply(page, "get_status", status({ paired: false }));
      await setReply(page, "get_config", UNPAIRED);
      await page.clock.runFor(3000);
      await waitScreen(page, "welcome");
      await setReply(page, "get_status", status());
      await setReply(page, "get_config", CONFIG);
      await page.clock.runFor(3000);
      await waitScreen(page, "all-set");
      await done(context, page);
    });
  }

  test("a paired device opens on Home, never on All set; Start over leaves the core's pairing to finish", async () => {
    const { context, page } = await open("en-US", { get_config: CONFIG, get_status: status({ auth_failed: true }), start_connect: null });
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
    await page.clock.runFor(3000);
    await page.waitForFunction(() => !document.querySelector("[data-testid=signed-out]"));
    assert.equal(await screenOf(page), "home");
    assert.equal(await count(page, "start_connect"), starts);
    await done(context, page);
  });
});

describe("home", () => {
  for (const [lang, webLocale] of LOCALES) {
    test(`${lang}: a failing load, dashboard and tracking switch show their texts; a failing refresh shows the load error`, async () => {
      const T = TEXT[lang];
      const { context, page } = await open(webLocale, {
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
      await done(context, page);
    });

    test(`${lang}: each settings switch fails back to the stored value, then takes the reply`, async () => {
      const T = TEXT[lang];
      const flipped = (field) => ({ $sequence: [{ $error: `${field} refused` }, { ...CONFIG, [field]: !CONFIG[field] }] });
      const { context, page } = await open(webLocale, {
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
      await done(context, page);
    });
  }
});

describe("update row", () => {
  const cases = [
    { lang: "en", webLocale: "en-US", ...TEXT.en },
    { lang: "de", webLocale: "de-DE", ...TEXT.de },
    {
      lang: "ja", webLocale: "ja-JP", requiredTitle: "アップデートが必要です",
      requiredVersion: (v) => `アップデートが必要です: Kestrum ${v}`, ready: (v) => `Kestrum ${v} の準備ができました`,
    },
  ];
  for (const c of cases) {
    test(`${c.lang}: hidden → required without a version → required with a version → install fails → retry`, async () => {
      const { context, page } = await open(c.webLocale, {
        get_config: CONFIG,
        get_status: status(),
        check_update: { $sequence: [null, { $error: "manifest unreachable" }, "0.5.0"] },
        update_required: { $sequence: [false, true] },
        install_update: { $sequence: [{ $error: "signature mismatch" }, { $never: true }] },
      });
      await waitScreen(page, "home");
      await page.waitForTimeout(50);
      assert.equal(await page.locator("[data-testid=update-row]").count(), 0);
      // Ten minutes on: the required flag turns true and checks the version at once (which fails).
      await page.clock.runFor(10 * 60 * 1000);
      await page.waitForSelector("[data-testid=update-row]");
      assert.equal(await text(page, "[data-testid=update-row] .row-title"), c.requiredTitle);
      assert.equal(await page.locator("[data-testid=update-row] button").count(), 0);
      if (c.requiredUnsupported) assert.equal(await text(page, "[data-testid=update-row] .fine"), c.requiredUnsupported);
      // The next required check finds the version.
      await page.clock.runFor(10 * 60 * 1000);
      await page.waitForFunction((t) => document.querySelector("[data-testid=update-row] .row-title")?.textContent === t, c.requiredVersion("0.5.0"));
      assert.deepEqual([await count(page, "check_update"), await count(page, "update_required"), await count(page, "distribution")], [3, 3, 1]);
      if (c.failed) {
        assert.equal(await text(page, "[data-testid=update-row] .fine"), c.requiredDetail);
        await page.click("[data-testid=update-row] button");
        await page.waitForFunction((t) => document.querySelector("[data-testid=update-row] .fine")?.textContent === t, c.failed);
        assert.equal(await text(page, "[data-testid=update-row] button"), c.restart);
        await page.click("[data-testid=update-row] button");
        await page.waitForFunction((t) => document.querySelector("[data-testid=update-row] button")?.textContent === t, c.updating);
        assert.equal(await page.locator("[data-testid=update-row] button").isDisabled(), true);
        assert.equal(await count(page, "install_update"), 2);
      }
      await done(context, page);
    });
  }
});

describe("visibility", () => {
  test("no status poll while the page is hidden, one at once when shown; the connect poll goes on hidden", async () => {
    const { context, page } = await open("en-US", { get_config: CONFIG, get_status: status() }, { visibility: true });
    await waitScreen(page, "home");
    const polls = () => count(page, "get_status");
    const start = await polls();
    await page.clock.runFor(6000);
    assert.equal(await polls(), start + 2);
    await page.evaluate(() => window.__kqSetVisible(false));
    await page.clock.runFor(60000);
    assert.equal(await polls(), start + 2);
    await page.evaluate(() => window.__kqSetVisible(true));
    assert.equal(await polls(), start + 3);
    await page.clock.runFor(3000);
    assert.equal(await polls(), start + 4);

    // Signed out, connecting, hidden: the connect poll still reads config and status every 1.5 s.
    await setReply(page, "get_status", status({ auth_failed: true }));
    await setReply(page, "start_connect", null);
    await page.clock.runFor(3000);
    await page.click("[data-testid=signed-out] button");
    await page.waitForSelector("[data-testid=connect-waiting]");
    await page.evaluate(() => window.__kqSetVisible(false));
    const hiddenAt = await polls();
    await page.clock.runFor(4500);
    assert.equal(await polls(), hiddenAt + 3);
    await done(context, page);
  });
});

describe("main-window look", () => {
  test("the desk chip and big time use the main window's own style", async () => {
    const { context, page } = await open("en-US", { get_config: CONFIG, get_status: status() });
    await waitScreen(page, "home");
    const style = await page.evaluate(() => {
      const chip = getComputedStyle(document.querySelector(".chip.on"));
      const big = getComputedStyle(document.querySelector(".big-time"));
      return { chip: [chip.color, chip.backgroundColor], big: [big.backgroundImage, big.color, big.fontWeight] };
    });
    assert.deepEqual(style, { chip: ["rgb(47, 154, 69)", "rgb(231, 246, 234)"], big: ["none", "rgb(20, 20, 20)", "500"] });
    await done(context, page);
  });
});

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
      replies: { get_config: { $sequence: [UNPAIRED, UNPAIRED, CONFIG] }, get_status: { $sequence: [status({ paired: false }), status({ paired: false }), status()] } },
      wait: "welcome", act: (p) => p.clock.runFor(3000), then: "[data-screen=all-set]",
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
        before: (p) => p.clock.install({ time: Date.UTC(2026, 11, 17, 9, 0) }),
      });
      await waitScreen(page, s.wait);
      if (s.act) await s.act(page);
      if (s.then) await page.waitForSelector(s.then);
      await page.evaluate(() => document.fonts.ready);
      // Let the ring's drawing animation finish.
      await page.clock.runFor(1000);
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
