// The widget's panel pages in chromium at the panel's size: the session page, the questions and the
// recent-activity page, their commands with exact arguments and correction bodies, in English and German.
import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { browserFixture, fakeCalls, reloadStill, runFor, settle, test } from "./harness.mjs";
import { T0, session, status, detail, openWidget, waitMode, runToMode, PANEL, done, text, texts, pick, setReply } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);
describe("session page", () => {
  test("English: live block, current run, overview, score, recent runs and the footer's commands", async () => {
    const page = await openWidget(fx, { replies: PANEL });
    await page.waitForSelector(".run-card .chips");
    await page.waitForFunction(() => document.querySelector(".score-num")?.textContent === "84");
    const q = (Math.floor(T0 / 86400000) % 7) + 1;
    assert.equal(await text(page, ".eyebrow"), "Today");
    assert.equal(await text(page, ".live-title"), "Deep work");
    assert.equal(await text(page, ".meta"), "Today so far • 45m");
    assert.ok((await text(page, ".quote")).startsWith("“"), "quote in curly quotes");
    assert.equal(await page.$eval(".quote", (e) => e.innerHTML.includes("<br>")), true);
    assert.ok(q >= 1 && q <= 7);
    assert.equal(await text(page, ".run-name"), "Code");
    assert.equal(await text(page, ".run-id .muted"), "Coding · claude · kestrum");
    assert.equal(await text(page, ".run-id .run-title"), "widget.tsx");
    assert.equal(await text(page, ".why"), "Remembered from before");
    assert.deepEqual(await texts(page, ".streak > *"), ["21m", "Current streak"]);
    assert.deepEqual(await texts(page, ".run-card .chips > *"), ["Coding", "Productive", "AI assisted"]);
    assert.deepEqual(await texts(page, ".overview .totals > *"), ["45m", "AI 15m", "Idle 2m"]);
    assert.deepEqual(await texts(page, ".legend-item"), ["Productive 30m (67%)", "Unproductive 10m (22%)"]);
    assert.deepEqual(await page.$$eval(".split i", (l) => l.map((e) => e.style.width)), ["75%", "25%"]);
    assert.equal(await text(page, ".longest"), "Longest streak today 21m");
    assert.equal(await text(page, ".delta"), "↑ 5");
    assert.equal(await page.getAttribute(".delta", "title"), "5 points above your average");
    assert.equal(await text(page, ".score p"), "Higher than your average");
    assert.deepEqual(await texts(page, ".runs .run-row b"), ["Gmail", "Code", "YouTube", "Gmail"]);
    assert.deepEqual(await texts(page, ".runs .run-time"), ["09:05", "08:40", "09:00", "09:20"]);
    assert.equal(await text(page, ".runs .run-row:nth-child(2) .muted"), "Coding · codex · A × 2, aider");
    assert.equal(await text(page, ".runs .run-row:nth-child(3) .muted"), "Entertainment · No project · Guess");
    assert.equal(await page.getAttribute(".runs .run-row:nth-child(3) .tag", "title"), "Default: Short video and social feeds");
    assert.equal(await page.getAttribute(".runs .run-row:nth-child(2) .tag", "title"), "AI judged, 85% sure");
    assert.equal(await text(page, ".pill-label"), "FLOW");
    assert.equal(await text(page, ".band"), "In flow");
    assert.equal(await page.$$eval(".wave i", (l) => l.length), 20);
    // footer
    await pick(page, "Pause tracking", "Pause until I resume");
    await pick(page, "Pause tracking", "Pause for 15 minutes");
    await page.click("text=Stop session");
    await page.waitForFunction(() => window.__kestrumFake.callsOf("stop_session").length === 1);
    assert.deepEqual(await fakeCalls(page, "pause_tracking"), [{ minutes: null }, { minutes: 15 }]);
    // scope: this session
    await pick(page, "What to summarize", "This session");
    await page.waitForFunction(() => document.querySelector(".eyebrow")?.textContent === "Live session");
    assert.equal(await text(page, ".meta"), "Started at 08:50 • 45m");
    assert.equal((await fakeCalls(page, "session_detail")).at(-1).sinceMs, null);
    assert.equal(await text(page, ".overview h3"), "Session overview");
    await done(page);
  });

  test("German texts, a paused session and a detail error over the last detail", async () => {
    const paused = status({ tracking: false, session: session({ state: "paused", pause: { reason: "15min", until: Math.floor(T0 / 1000) + 900, at: 0 } }) });
    const page = await openWidget(fx, { locale: "de-DE", replies: { ...PANEL, get_status: paused, session_detail: { $sequence: [detail(), { $error: "offline" }] } } });
    await page.waitForFunction(() => document.querySelector(".score-num")?.textContent === "84");
    assert.equal(await text(page, ".overview h3"), "Überblick über heute");
    assert.equal(await text(page, ".section-head .link"), "Alle anzeigen");
    assert.equal(await text(page, ".score h3"), "Produktivitätswert");
    assert.equal(await text(page, ".score p"), "Höher als dein Durchschnitt");
    assert.match(await text(page, ".meta"), /09:45/);
    assert.match(await text(page, ".pill-clock"), /^00:1[45]:\d\d$/, "a countdown to the pause's end");
    assert.equal(await page.$eval(".pill-time", (e) => e.classList.contains("dim")), true);
    await runFor(page, 15000);
    await page.waitForSelector(".detail-error");
    assert.equal(await text(page, ".detail-error"), "Kestrum ist gerade nicht erreichbar — deine Zeit wird auf diesem Computer weiter erfasst.");
    assert.equal(await text(page, ".live-title"), "Deep Work", "the last detail stays under the note");
    assert.equal(await text(page, ".score-num"), "84");
    await done(page);
  });

  test("corrections from the current run: exact bodies, a refused one shows the failure and reverts the chip", async () => {
    // The page's clock stands still while the refused correction is pending: the chip is read before the answer.
    const page = await openWidget(fx, { replies: { ...PANEL, correct_activity: null } });
    await page.waitForSelector(".run-card .chips");
    await pick(page, "Change category", "Design");
    await page.waitForSelector("text=Saved — Kestrum will remember");
    assert.deepEqual(await texts(page, ".run-card .chips > *"), ["Design", "Productive", "AI assisted"]);
    await setReply(page, "correct_activity", { $delayMs: 400, $error: "server" });
    // keyboard: open with ArrowDown, move, pick with Enter
    await page.focus('button[aria-label="Change verdict"]');
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.deepEqual(await texts(page, ".run-card .chips > *"), ["Design", "Unproductive", "AI assisted"]);
    await runFor(page, 400);
    await page.waitForSelector("text=Couldn't save — try again");
    assert.deepEqual(await texts(page, ".run-card .chips > *"), ["Coding", "Productive", "AI assisted"]);
    const bodies = (await fakeCalls(page, "correct_activity")).map((a) => JSON.stringify(a.body));
    assert.deepEqual(bodies, [
      '{"scope":"rule","match":{"app":"Code"},"category":"design","segment":{"appName":"Code","windowTitle":"widget.tsx"}}',
      '{"scope":"rule","match":{"app":"Code"},"focus":"distraction","segment":{"appName":"Code","windowTitle":"widget.tsx"}}',
    ]);
    await done(page);
  });

  test("a live app the service has not reported yet cannot be corrected", async () => {
    const page = await openWidget(fx, { replies: { ...PANEL, get_status: status({ session: session({ current_app: "Figma", current_title: "Board" }) }) } });
    await page.waitForSelector("text=Classifying Figma…");
    assert.equal(await text(page, ".run-id .muted"), "Classifying…");
    assert.equal(await page.$$eval('button[aria-label="Change category"]', (l) => l.length), 0);
    await done(page);
  });
});

describe("questions", () => {
  const ask = { appName: "Chrome", urlHost: "www.youtube.com", title: "Talk", start: "2025-03-07T09:00:00Z", durationSec: 60 };
  const suggestion = { name: "Figma", agreeing: 2, corrections: 3, focus: "distraction", match: { app: "Figma" }, key: "s-1" };

  test("panel: project, unsure and suggestion in order; answers send their exact bodies", async () => {
    const page = await openWidget(fx, {
      replies: { ...PANEL, get_status: status({ project_prompt: { id: "p1", name: "kestrum" } }), session_detail: detail({ ask, suggestion }), correct_activity: null, answer_project_prompt: { $sequence: ["taken", "accepted"] } },
    });
    await page.waitForSelector(".question.suggestion");
    assert.deepEqual(await page.$$eval(".panel-body .question", (l) => l.map((e) => e.getAttribute("aria-label"))), [
      "Track kestrum as a project", "Was YouTube work?", "Always count Figma this way?",
    ]);
    assert.equal(await text(page, ".question.suggestion .q-text"), "You marked Figma as a distraction 2 of 3 times. Always?");
    await page.click(".question.unsure >> button:text-is(\"Work\")");
    await page.waitForFunction(() => !document.querySelector(".question.unsure"));
    await page.click(".question.suggestion >> button:text-is(\"Make it a rule\")");
    await page.click(".question.project >> button:text-is(\"Add\")");
    await page.waitForSelector("text=A project with that name already exists.");
    assert.equal(await page.isEnabled(".question.project >> button:text-is(\"Don't add\")"), true);
    await page.click(".question.project >> button:text-is(\"Don't add\")");
    await page.waitForFunction(() => !document.querySelector(".question.project .q-note"));
    assert.equal(await page.isEnabled(".question.project >> button:text-is(\"Add\")"), false);
    assert.deepEqual(await fakeCalls(page, "answer_project_prompt"), [{ id: "p1", accept: true }, { id: "p1", accept: false }]);
    await page.waitForFunction(() => window.__kestrumFake.callsOf("correct_activity").length === 2);
    assert.deepEqual((await fakeCalls(page, "correct_activity")).map((a) => JSON.stringify(a.body)), [
      '{"scope":"rule","match":{"host":"www.youtube.com"},"focus":"productive","segment":{"appName":"Chrome","urlHost":"www.youtube.com","windowTitle":"Talk"}}',
      '{"scope":"rule","match":{"app":"Figma"},"focus":"distraction"}',
    ]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("kestrum.ask.skipped"))), { day: "2025-3-7", keys: ["www.youtube.com"] });
    await done(page);
  });

  test("pill: the question under the pill, the dot's badge, Not now holds it back after a restart; refused answers show the block's failure", async () => {
    const page = await openWidget(fx, { replies: { get_widget_mode: { mode: "dot", up: false }, session_detail: detail({ ask, suggestion }), correct_activity: { $error: "server" } } });
    await page.waitForSelector("[data-badge=question]");
    await page.click(".dot");
    await waitMode(page, "pill");
    await page.waitForSelector(".question.unsure.q-pill");
    await page.click(".question.q-pill >> button:text-is(\"Not work\")");
    await page.waitForSelector("text=Couldn't save. Try again.");
    assert.equal(await page.isEnabled(".question.q-pill >> button:text-is(\"Not work\")"), true);
    await page.click(".question.q-pill >> button:text-is(\"Not now\")");
    await page.waitForFunction(() => !document.querySelector(".question"));
    assert.equal((await fakeCalls(page, "correct_activity")).length, 1);
    await reloadStill(page);
    await settle(page);
    assert.ok((await fakeCalls(page, "session_detail")).length >= 1 && (await fakeCalls(page, "get_status")).length >= 1);
    assert.equal(await page.$$eval("[data-badge=question], .question", (l) => l.length), 0);
    await done(page);
  });
});

describe("recent-activity page", () => {
  for (const [locale, date] of [["en-US", "Today, Mar 7, 2025"], ["de-DE", `Heute, ${new Intl.DateTimeFormat("de", { month: "short", day: "numeric", year: "numeric", timeZone: "UTC" }).format(T0)}`]]) {
    test(`${locale}: oldest first, app and focus filters, back resets them`, async () => {
      const page = await openWidget(fx, { locale, replies: PANEL });
      await page.waitForSelector(".section-head .link");
      await page.waitForFunction(() => document.querySelectorAll(".runs .run-row").length === 4);
      await page.click(".section-head .link");
      await page.waitForSelector(".recent-list .run-row");
      assert.equal(await text(page, ".page-title p"), date);
      assert.deepEqual(await texts(page, ".recent-list .run-row b"), ["Code", "YouTube", "Gmail", "Gmail", "Slack"]);
      const all = locale === "en-US" ? "All apps" : "Alle Apps";
      await page.click(".app-filter > button");
      assert.deepEqual(await texts(page, "[role=option]"), [all, "Code", "Gmail", "Slack", "YouTube"]);
      await page.click('[role=option]:text-is("Gmail")');
      assert.deepEqual(await texts(page, ".recent-list .run-row b"), ["Gmail", "Gmail"]);
      await page.click(".focus-chips .chip.unproductive");
      assert.equal(await page.$$eval(".recent-list .empty", (l) => l.length), 1);
      assert.equal(await page.getAttribute(".focus-chips .chip.unproductive", "aria-pressed"), "true");
      await page.click(".page-title .back");
      await page.click(".section-head .link");
      assert.equal(await page.getAttribute(".focus-chips .chip.all", "aria-pressed"), "true");
      assert.equal((await texts(page, ".recent-list .run-row b")).length, 5);
      assert.deepEqual((await fakeCalls(page, "track")).map((a) => a.props.panel), ["session", "recent", "session", "recent"]);
      await done(page);
    });
  }

  test("before the first detail it reads loading; after a failed first request the error note and no rows", async () => {
    const page = await openWidget(fx, { replies: { ...PANEL, session_detail: { $never: true } } });
    await page.click(".section-head .link");
    await page.waitForSelector("text=Loading your activity…");
    await setReply(page, "session_detail", { $error: "signed_out" });
    await page.click(".page-title .back");
    await page.click(".pill-face"); // close
    await runToMode(page, "pill");
    await page.click(".pill-face"); // open again: a new mode polls at once
    await waitMode(page, "panel");
    await page.click(".section-head .link");
    await page.waitForSelector("text=You've been signed out — open settings to sign in again.");
    assert.equal(await page.$$eval(".recent-list .run-row, .recent-list .empty", (l) => l.length), 0);
    await done(page);
  });
});
