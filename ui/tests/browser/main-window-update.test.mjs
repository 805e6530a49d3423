// The main window in chromium at its own size (420 × 620): the update row in English, German and
// Japanese.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, fastForward, settle, test } from "./harness.mjs";
import { CONFIG, TEXT, closeMain, count, openMain, status, text, waitScreen } from "./main-fixture.mjs";

const fx = browserFixture(before, after);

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
      const { context, page } = await openMain(fx, c.webLocale, {
        get_config: CONFIG,
        get_status: status(),
        check_update: { $sequence: [null, { $error: "manifest unreachable" }, "0.5.0"] },
        update_required: { $sequence: [false, true] },
        install_update: { $sequence: [{ $error: "signature mismatch" }, { $never: true }] },
      });
      await waitScreen(page, "home");
      await page.waitForFunction(() => window.__kestrumFake.callsOf("update_required").length === 1 && window.__kestrumFake.callsOf("check_update").length === 1);
      await settle(page);
      assert.equal(await page.locator("[data-testid=update-row]").count(), 0);
      // Ten minutes on: the required flag turns true and checks the version at once (which fails).
      // (Jumping there fires each timer due on the way once: the checks' intervals, one status poll.)
      await fastForward(page, 10 * 60 * 1000);
      await page.waitForSelector("[data-testid=update-row]");
      assert.equal(await text(page, "[data-testid=update-row] .row-title"), c.requiredTitle);
      assert.equal(await page.locator("[data-testid=update-row] button").count(), 0);
      if (c.requiredUnsupported) assert.equal(await text(page, "[data-testid=update-row] .fine"), c.requiredUnsupported);
      // The next required check finds the version.
      await fastForward(page, 10 * 60 * 1000);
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
      await closeMain(context, page);
    });
  }
});
