// The built pages in chromium: theme sync across windows, locale negotiation and override, a bridge
// that fails or never answers, and screenshots.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe } from "node:test";
import { browserFixture, ensureScreenshotDir, fakeCalls, newContext, openWindow, runFor, settle, themeOf, test } from "./harness.mjs";

const fx = browserFixture(before, after);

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
    // A change of the scheme reaches the page at its next frame.
    for (const p of [main, mini]) await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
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
      clock: Date.UTC(2026, 11, 17, 20, 5),
    });
    const shown = async () => [await page.evaluate(() => document.documentElement.lang), await page.textContent("[data-testid=tracked]")];
    await page.waitForFunction(() => document.querySelector("[data-testid=tracked]")?.textContent?.includes("1 h 02 min"));
    assert.deepEqual(await shown(), ["de", "Heute 1 h 02 min erfasst"]);
    await runFor(page, 3000);
    await page.waitForFunction(() => document.documentElement.lang === "fr");
    assert.deepEqual(await shown(), ["fr", "1 h 02 min suivies aujourd’hui"]);
    await runFor(page, 3000);
    await page.waitForFunction(() => document.documentElement.lang === "de");
    assert.equal((await shown())[1], "Heute 1 min erfasst");
    await runFor(page, 3000);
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
      clock: Date.UTC(2026, 0, 1),
    });
    await page.waitForFunction(() => document.querySelector(".big-time")?.textContent === "2m");
    await runFor(page, 3000); // refused: the view keeps its values
    assert.equal(await page.textContent(".big-time"), "2m");
    await runFor(page, 3000); // late (answers after the next one)
    await runFor(page, 3000); // 240
    await page.waitForFunction(() => document.querySelector(".big-time")?.textContent === "4m");
    // The main window's replies are not sequenced: the late answer lands when it arrives; the next call never answers.
    await runFor(page, 5000);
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
