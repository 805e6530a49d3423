// The error reporter on the built page: what escapes reaches report_ui_error scrubbed, at most five
// times per page load.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { fakeCalls, browserFixture, newContext, openWindow, settle, test } from "./harness.mjs";

const fx = browserFixture(before, after);

/** Lets the page throw: uncaught errors from timers and unhandled rejections. */
function escape(page, kind, value) {
  return page.evaluate(
    ([k, v]) => {
      const make = () => {
        if (v.error) {
          const e = new Error(v.error);
          if (v.stack !== undefined) e.stack = v.stack;
          return e;
        }
        return v.value;
      };
      if (k === "error") setTimeout(() => {
        throw make();
      });
      else void Promise.reject(make());
    },
    [kind, value],
  );
}

async function reportsSettle(page, n) {
  await page.waitForFunction((count) => window.__kestrumFake.callsOf("report_ui_error").length >= count, n);
  // Every escape has been dispatched: a later report would already be here.
  await page.evaluate(() => new Promise((r) => setTimeout(r)));
  await settle(page);
  return fakeCalls(page, "report_ui_error");
}

test("six escapes give five scrubbed reports; a reload starts the count again", async () => {
  const context = await newContext(fx.browser, fx.server.base);
  const page = await openWindow(context, fx.server.base, { label: "mini" });
  const url = `${fx.server.base}/assets/index.js`;
  await escape(page, "error", { error: "token for ana@example.com rejected at https://app.kestrum.example/api/devices?code=1" });
  await escape(page, "rejection", { value: "plain words" });
  await escape(page, "rejection", { value: { not: "an error" } });
  await escape(page, "error", { error: "x".repeat(5000), stack: "y".repeat(10000) });
  await escape(page, "error", { error: "stack", stack: `Error: stack\n    at f (${url}?v=secret#frag:1:234)\n    at g (https://u:pw@localhost:8/a.js:2:3)` });
  await escape(page, "error", { error: "the sixth" });
  const reports = await reportsSettle(page, 5);
  assert.equal(reports.length, 5);
  for (const r of reports) assert.deepEqual(Object.keys(r).sort(), ["message", "stack"]);
  assert.equal(reports[0].message, "Error: token for [email] rejected at https://app.kestrum.example/…");
  assert.equal(reports[1].message, "Error: plain words");
  assert.equal(reports[2].message, "Error: Non-error thrown");
  assert.equal(reports[3].message.length, 1000);
  assert.equal(reports[3].stack.length, 4000);
  assert.equal(reports[4].stack, `Error: stack\n    at f (${url}:1:234)\n    at g (https://localhost:8/a.js:2:3)`);
  assert.ok(reports.every((r) => !r.message.includes("sixth")));

  await page.reload();
  await page.waitForSelector("[data-view=mini]");
  await escape(page, "error", { error: "after reload" });
  const again = await reportsSettle(page, 1);
  assert.deepEqual(again.map((r) => r.message), ["Error: after reload"]);
  await context.close();
});

test("a refused or unanswered report is dropped without a report of its own", async () => {
  for (const reply of [{ $error: "crash store full" }, { $never: true }]) {
    const context = await newContext(fx.browser, fx.server.base);
    const page = await openWindow(context, fx.server.base, { replies: { report_ui_error: reply } });
    await escape(page, "rejection", { error: "one" });
    await escape(page, "error", { error: "two" });
    const reports = await reportsSettle(page, 2);
    assert.deepEqual(reports.map((r) => r.message), ["Error: one", "Error: two"]);
    assert.deepEqual(page.pageErrors.map((e) => e.message).sort(), ["one", "two"], "only the page's own errors escaped");
    assert.equal(await page.getAttribute("[data-view]", "data-view"), "main", "the view still stands");
    await context.close();
  }
});
