// The built pages in chromium: view chunk per window label, first-paint theme, theme sync across
// windows, locale negotiation and override, a bridge that fails or never answers, and screenshots.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { ensureScreenshotDir, fakeCalls, browserFixture, newContext, openWindow, themeOf } from "./harness.mjs";

const fx = browserFixture(before, after);

const chunk = (page, name) => page.requested.filter((p) => new RegExp(`^/assets/${name}-[^/]+\\.(js|css)$`).test(p));

describe("each window label loads its own view chunk", () => {
  const cases = [
    { label: "main", view: "main", body: "kq desk", loads: "App", skips: "Mini" },
    { label: "mini", view: "mini", body: "kq mini-body", loads: "Mini", skips: "App" },
    { label: "settings", view: "main", body: "kq desk", loads: "App", skips: "Mini" },
    { label: "MINI", view: "main", body: "kq desk", loads: "App", skips: "Mini" },
    { label: "", view: "main", body: "kq desk", loads: "App", skips: "Mini" },
  ];
  for (const c of cases) {
    test(`label ${JSON.stringify(c.label)}`, async () => {
      const context = await newContext(fx.browser, fx.server.base);
      const page = await openWindow(context, fx.server.base, { label: c.label });
      assert.equal(await page.getAttribute("[data-view]", "data-view"), c.view);
      assert.equal(await page.evaluate(() => document.body.className), c.body);
      assert.ok(chunk(page, c.loads).length >= 1, `${c.loads} chunk requested`);
      assert.deepEqual(chunk(page, c.skips), []);
      if (c.view === "mini") {
        assert.equal(chunk(page, "Mini").filter((p) => p.endsWith(".css")).length, 1, "widget style sheet loaded");
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
      }
      assert.deepEqual(page.pageErrors, []);
      assert.deepEqual(context.offMachine, []);
      await context.close();
    });
  }
});

describe("first paint", () => {
  const cases = [
    { stored: "dark", scheme: "light", expect: "dark" },
    { stored: "light", scheme: "dark", expect: "light" },
    { stored: "system", scheme: "dark", expect: "dark" },
    { stored: null, scheme: "dark", expect: "dark" },
    { stored: null, scheme: "light", expect: "light" },
    { stored: "Dark", scheme: "light", expect: "light" },
    { stored: "{garbage", scheme: "dark", expect: "dark" },
  ];
  for (const c of cases) {
    test(`stored ${JSON.stringify(c.stored)} with a ${c.scheme} system paints ${c.expect} before any module or bridge answer`, async () => {
      const context = await newContext(fx.browser, fx.server.base, { colorScheme: c.scheme });
      // Hold the entry module: only the inline script can have run when we look.
      let release;
      const held = new Promise((r) => (release = r));
      const page = await openWindow(context, fx.server.base, {
        theme: c.stored,
        replies: { get_status: { $never: true }, set_ui_locale: { $never: true } },
        waitForView: false,
        waitUntil: "commit",
        before: (p) =>
          p.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
            await held;
            await route.continue();
          }),
      });
      await page.waitForFunction(() => document.readyState !== "loading");
      assert.deepEqual(await themeOf(page), [c.expect, c.expect]);
      assert.equal(await page.evaluate(() => window.__kestrumFake.calls.length), 0);
      release();
      await page.waitForSelector("[data-view=main]");
      assert.deepEqual(await themeOf(page), [c.expect, c.expect]);
      const stored = await page.evaluate(() => localStorage.getItem("kestrum-theme"));
      assert.equal(stored, ["light", "dark", "system"].includes(c.stored) ? c.stored : "system");
      const cookies = Object.fromEntries((await context.cookies()).map((k) => [k.name, k]));
      assert.equal(cookies["kestrum-resolved"]?.value, c.expect);
      assert.equal(cookies["kestrum-theme"]?.secure, false);
      await context.close();
    });
  }

  test("the page shows the main view in the theme's background while nothing answers", async () => {
    const context = await newContext(fx.browser, fx.server.base, { colorScheme: "dark" });
    const never = { $never: true };
    const page = await openWindow(context, fx.server.base, { replies: { get_config: never, get_status: never, set_ui_locale: never, report_ui_error: never } });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(20, 20, 20)");
    assert.equal(await page.textContent("[data-screen=loading][role=status]"), "Loading Kestrum…");
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

describe("while the view loads", () => {
  const cases = [
    { label: "main", chunk: "App", background: "rgb(245, 245, 243)" },
    { label: "mini", chunk: "Mini", background: "rgba(0, 0, 0, 0)" },
  ];
  for (const c of cases) {
    test(`${c.label}: an empty page in the ${c.background} background`, async () => {
      const context = await newContext(fx.browser, fx.server.base);
      let release;
      let requested;
      const held = new Promise((r) => (release = r));
      const asked = new Promise((r) => (requested = r));
      const page = await openWindow(context, fx.server.base, {
        label: c.label,
        waitForView: false,
        waitUntil: "commit",
        before: (p) =>
          p.route(new RegExp(`/assets/${c.chunk}-[^/]+\\.js$`), async (route) => {
            requested();
            await held;
            await route.continue();
          }),
      });
      await asked;
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => document.getElementById("root").innerHTML), "");
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), c.background);
      release();
      await page.waitForSelector(`[data-view=${c.label}]`);
      await context.close();
    });
  }
});

describe("theme across windows", () => {
  test("a toggle in the main window turns the widget dark at once, and back", async () => {
    const context = await newContext(fx.browser, fx.server.base, { colorScheme: "light" });
    const main = await openWindow(context, fx.server.base, { label: "main", theme: null });
    const mini = await openWindow(context, fx.server.base, { label: "mini" });
    assert.deepEqual(await themeOf(mini), ["light", "light"]);
    await main.click(".theme-toggle");
    assert.deepEqual(await themeOf(main), ["dark", "dark"]);
    await mini.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
    assert.deepEqual(await themeOf(mini), ["dark", "dark"]);
    await main.click(".theme-toggle");
    await mini.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    await context.close();
  });

  test("with the choice 'system' both windows follow the system scheme; after a toggle they do not", async () => {
    const context = await newContext(fx.browser, fx.server.base, { colorScheme: "dark" });
    const main = await openWindow(context, fx.server.base, { label: "main", theme: null });
    const mini = await openWindow(context, fx.server.base, { label: "mini" });
    assert.deepEqual([await themeOf(main), await themeOf(mini)], [["dark", "dark"], ["dark", "dark"]]);
    await main.emulateMedia({ colorScheme: "light" });
    await mini.emulateMedia({ colorScheme: "light" });
    await main.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    await mini.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    await main.click(".theme-toggle");
    await mini.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
    await main.emulateMedia({ colorScheme: "dark" });
    await mini.emulateMedia({ colorScheme: "light" });
    await main.waitForTimeout(100);
    assert.deepEqual([await themeOf(main), await themeOf(mini)], [["dark", "dark"], ["dark", "dark"]]);
    assert.equal(await mini.evaluate(() => localStorage.getItem("kestrum-theme")), "dark");
    await context.close();
  });
});

describe("locale, time zone and fake timers", () => {
  test("a German webview shows German, reports 'de' once, follows the core's locale and falls back", async () => {
    const context = await newContext(fx.browser, fx.server.base, { locale: "de-AT", timezoneId: "Asia/Tokyo" });
    const status = (locale, today) => ({ paired: true, today_sec: today, target_sec: 7200, locale });
    const page = await openWindow(context, fx.server.base, {
      // The load and the first status poll both ask at mount.
      replies: { get_status: { $sequence: [status(null, 3725), status(null, 3725), status("fr", 3725), status(null, 60), status("pt-br", 60)] } },
      before: (p) => p.clock.install({ time: Date.UTC(2026, 11, 17, 20, 5) }),
    });
    const shown = async () => [await page.evaluate(() => document.documentElement.lang), await page.textContent("[data-testid=tracked]")];
    await page.waitForFunction(() => document.querySelector("[data-testid=tracked]")?.textContent?.includes("1 h 02 min"));
    assert.deepEqual(await shown(), ["de", "Heute 1 h 02 min erfasst"]);
    await page.clock.runFor(3000);
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    assert.deepEqual(await shown(), ["fr", "1 h 02 min suivies aujourd’hui"]);
    await page.clock.runFor(3000);
    await page.waitForFunction(() => document.documentElement.lang === "de");
    assert.equal((await shown())[1], "Heute 1 min erfasst");
    await page.clock.runFor(3000);
    await page.waitForTimeout(50);
    assert.equal((await shown())[0], "de", "a differently spelled locale is no override");
    assert.deepEqual(await fakeCalls(page, "set_ui_locale"), [{ locale: "de" }]);
    assert.equal((await fakeCalls(page, "get_status")).length, 5);
    await context.close();
  });

  test("an unsupported webview language gives English", async () => {
    const context = await newContext(fx.browser, fx.server.base, { locale: "zh-CN" });
    const page = await openWindow(context, fx.server.base);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.deepEqual(await fakeCalls(page, "set_ui_locale"), [{ locale: "en" }]);
    await context.close();
  });

  test("a failing, late or silent status poll keeps the view up and lets no rejection escape", async () => {
    const context = await newContext(fx.browser, fx.server.base);
    const status = (today) => ({ paired: true, today_sec: today });
    const page = await openWindow(context, fx.server.base, {
      replies: {
        set_ui_locale: { $error: "refused" },
        // The load and the first poll take the first two answers.
        get_status: { $sequence: [status(120), status(120), { $error: "offline" }, { $delayMs: 5000, $value: status(1) }, status(240), { $never: true }] },
      },
      before: (p) => p.clock.install({ time: Date.UTC(2026, 0, 1) }),
    });
    await page.waitForFunction(() => document.querySelector(".big-time")?.textContent === "2m");
    await page.clock.runFor(3000); // refused: the view keeps its values
    await page.waitForTimeout(50);
    assert.equal(await page.textContent(".big-time"), "2m");
    await page.clock.runFor(3000); // late (answers after the next one)
    await page.clock.runFor(3000); // 240
    await page.waitForFunction(() => document.querySelector(".big-time")?.textContent === "4m");
    // The main window's replies are not sequenced: the late answer lands when it arrives; the next call never answers.
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.querySelector(".big-time")?.textContent === "1s");
    assert.equal(await page.getAttribute("[data-view]", "data-screen"), "home");
    assert.deepEqual(await fakeCalls(page, "report_ui_error"), []);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

describe("screenshots", () => {
  for (const theme of ["light", "dark"]) {
    test(`main window and widget in the ${theme} theme`, async () => {
      const dir = ensureScreenshotDir();
      const context = await newContext(fx.browser, fx.server.base, { colorScheme: theme });
      const main = await openWindow(context, fx.server.base, { label: "main", replies: { get_status: { paired: true, today_sec: 11520, locale: null } } });
      await main.waitForFunction(() => document.querySelector(".big-time")?.textContent === "3h 12m");
      await main.evaluate(() => document.fonts.ready);
      await main.screenshot({ path: path.join(dir, `main-${theme}.png`) });
      const mini = await openWindow(context, fx.server.base, { label: "mini" });
      await mini.setViewportSize({ width: 200, height: 64 });
      await mini.evaluate(() => document.fonts.ready);
      await mini.screenshot({ path: path.join(dir, `mini-${theme}.png`), omitBackground: true });
      const fonts = await main.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")));
      assert.ok(fonts.includes("Figtree"), `Figtree loaded from the page's own assets (loaded: ${fonts})`);
      assert.deepEqual(context.offMachine, []);
      await context.close();
    });
  }
});
