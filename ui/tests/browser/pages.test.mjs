// The built pages in chromium: the view chunk per window label, the first-paint theme and the empty
// page while a view loads.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, newContext, openWindow, settle, themeOf, test } from "./harness.mjs";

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
      await settle(page);
      assert.equal(await page.evaluate(() => document.getElementById("root").innerHTML), "");
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), c.background);
      release();
      await page.waitForSelector(`[data-view=${c.label}]`);
      await context.close();
    });
  }
});

test("a request for another machine fails and is recorded, the page's own are not", async () => {
  const context = await newContext(fx.browser, fx.server.base);
  const page = await context.newPage();
  await page.goto(fx.server.base + "/index.html", { waitUntil: "commit" });
  await assert.rejects(page.goto("http://kestrum.invalid/track"), /net::ERR_PROXY_CONNECTION_FAILED/);
  assert.deepEqual(context.offMachine, ["http://kestrum.invalid/track"]);
  await context.close();
});
