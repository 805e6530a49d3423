// The widget's panel pages in chromium at the panel's size: their commands with exact arguments and
// correction bodies, their texts in English and German, and screenshots of every mode and page.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserFixture, ensureScreenshotDir, fakeCalls } from "./harness.mjs";
import { detail, modeCalls, openPanel, openWidget, session, status, T0, waitMode } from "./widget-fixture.mjs";

const fx = browserFixture(before, after);
const PANEL = { get_widget_mode: { mode: "panel", up: false } };

async function done(page) {
  assert.deepEqual(page.pageErrors, []);
  assert.deepEqual(page.context_.offMachine, []);
  await page.context_.close();
}
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, " ").trim());
const texts = (page, sel) => page.$$eval(sel, (l) => l.map((e) => e.textContent.replace(/\s+/g, " ").trim()));
async function pick(page, label, option) {
  await page.click(`button[aria-label="${label}"]`);
  await page.click(`[role=option]:text-is("${option}")`);
}
const setReply = (page, cmd, reply) => page.evaluate(([c, r]) => window.__kestrumFake.setReply(c, r), [cmd, reply]);
const calls = (page, cmd) => page.evaluate((c) => window.__kestrumFake.callsOf(c).length, cmd);

describe("session page", () => {
  test("English: live block, current run, overview, score, recent runs and the footer's commands", async () => {
    const page = await openWidget(fx, { clock: T0, replies: PANEL });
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
    const page = await openWidget(fx, { clock: T0, locale: "de-DE", replies: { ...PANEL, get_status: paused, session_detail: { $sequence: [detail(), { $error: "offline" }] } } });
    await page.waitForFunction(() => document.querySelector(".score-num")?.textContent === "84");
    assert.equal(await text(page, ".overview h3"), "Überblick über heute");
    assert.equal(await text(page, ".section-head .link"), "Alle anzeigen");
    assert.equal(await text(page, ".score h3"), "Produktivitätswert");
    assert.equal(await text(page, ".score p"), "Höher als dein Durchschnitt");
    assert.match(await text(page, ".meta"), /09:45/);
    assert.match(await text(page, ".pill-clock"), /^00:1[45]:\d\d$/, "a countdown to the pause's end");
    assert.equal(await page.$eval(".pill-time", (e) => e.classList.contains("dim")), true);
    await page.clock.runFor(15000);
    await page.waitForSelector(".detail-error");
    assert.equal(await text(page, ".detail-error"), "Kestrum ist gerade nicht erreichbar — deine Zeit wird auf diesem Computer weiter erfasst.");
    assert.equal(await text(page, ".live-title"), "Deep Work", "the last detail stays under the note");
    assert.equal(await text(page, ".score-num"), "84");
    await done(page);
  });

  test("corrections from the current run: exact bodies, a refused one shows the failure and reverts the chip", async () => {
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
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("kestrum.ask.skipped"))), { day: "2025-3-7".replace("2025-3-7", new Date().getFullYear() + "-" + (new Date().getMonth() + 1) + "-" + new Date().getDate()), keys: ["www.youtube.com"] });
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
    await page.reload();
    await page.waitForSelector("[data-view=mini]");
    await page.waitForTimeout(300);
    assert.equal(await page.$$eval("[data-badge=question], .question", (l) => l.length), 0);
    await done(page);
  });
});

describe("recent-activity page", () => {
  for (const [locale, date] of [["en-US", "Today, Mar 7, 2025"], ["de-DE", `Heute, ${new Intl.DateTimeFormat("de", { month: "short", day: "numeric", year: "numeric", timeZone: "UTC" }).format(T0)}`]]) {
    test(`${locale}: oldest first, app and focus filters, back resets them`, async () => {
      const page = await openWidget(fx, { clock: T0, locale, replies: PANEL });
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
    await waitMode(page, "pill");
    await page.click(".pill-face"); // open again: a new mode polls at once
    await waitMode(page, "panel");
    await page.click(".section-head .link");
    await page.waitForSelector("text=You've been signed out — open settings to sign in again.");
    assert.equal(await page.$$eval(".recent-list .run-row, .recent-list .empty", (l) => l.length), 0);
    await done(page);
  });
});

describe("settings page", () => {
  test("switches send the opposite values, logout takes two clicks, version and update rows", async () => {
    const page = await openWidget(fx, { replies: { ...PANEL, check_update: "1.2.3", install_update: { $never: true }, set_privacy: { $sequence: [{ device_token: "t", screenshots: true, ocr: false }] }, set_autostart: { device_token: "t", autostart: false }, set_chat_project_matching: { device_token: "t", chat_project_matching: true }, unpair: { device_token: "" } } });
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector(".settings-panel .version");
    assert.equal(await text(page, ".version"), "Kestrum 0.1.0");
    assert.deepEqual(await texts(page, ".set-section h4"), ["Update", "General", "Privacy", "Account"]);
    assert.equal(await text(page, "[data-section=update] .row-title"), "Kestrum 1.2.3 is ready");
    assert.equal(await page.getAttribute('button[aria-label="Settings"]', "aria-pressed"), "true");
    await page.click('button[aria-label="Read on-screen text"]');
    await page.waitForFunction(() => document.querySelector('button[aria-label="Read on-screen text"]')?.getAttribute("aria-pressed") === "false");
    await page.click('button[aria-label="Launch on login"]');
    await page.click('button[aria-label="Match AI chats to projects"]');
    await page.waitForFunction(() => window.__kestrumFake.callsOf("set_chat_project_matching").length === 1);
    assert.deepEqual(await fakeCalls(page, "set_privacy"), [{ screenshots: true, ocr: false }]);
    assert.deepEqual(await fakeCalls(page, "set_autostart"), [{ on: false }]);
    assert.deepEqual(await fakeCalls(page, "set_chat_project_matching"), [{ on: true }]);
    // logout: armed, disarmed by losing focus, armed again, confirmed
    await page.click('button[aria-label="Log out"]');
    await page.waitForSelector('button[aria-label="Confirm log out"]');
    await page.click(".settings-panel h2");
    await page.waitForSelector('button[aria-label="Log out"]');
    assert.equal(await calls(page, "unpair"), 0);
    await setReply(page, "get_status", status({ paired: false, session: null }));
    await page.click('button[aria-label="Log out"]');
    await page.click('button[aria-label="Confirm log out"]');
    await page.waitForSelector("section.panel.signin");
    assert.equal(await calls(page, "unpair"), 1);
    await setReply(page, "get_config", { device_token: "" });
    await page.click(".panel-head button[aria-label=Settings]");
    await page.waitForSelector(".settings-panel .version");
    assert.equal(await page.$$eval(".danger", (l) => l.length), 0);
    // the update row installs
    await page.click('button[aria-label="Restart to update"]');
    await page.waitForSelector("text=Updating…");
    assert.equal(await calls(page, "install_update"), 1);
    await done(page);
  });

  test("without screen capture only chat matching is listed; a failed change shows the widget's alert until the next success", async () => {
    const page = await openWidget(fx, { locale: "de-DE", replies: { ...PANEL, capture_support: { screen: false, setup: "failed" }, set_autostart: { $sequence: [{ $error: "disk" }, { autostart: false }] } } });
    await page.click(".panel-head button[aria-label=Einstellungen]");
    await page.waitForSelector("[data-section=setup]");
    assert.equal(await page.$$eval("[data-section=privacy] .switch", (l) => l.length), 1);
    assert.equal(await page.$$eval("[data-section=update]", (l) => l.length), 0);
    await page.click('button[aria-label="Bei der Anmeldung starten"]');
    await page.waitForSelector(".widget-alert[role=alert]");
    await page.click('button[aria-label="Bei der Anmeldung starten"]');
    await page.waitForFunction(() => !document.querySelector(".widget-alert"));
    assert.deepEqual(await fakeCalls(page, "set_autostart"), [{ on: false }, { on: false }]);
    await done(page);
  });
});

describe("extension prompt answers", () => {
  const prompt = (over) => status({ browser_focused: true, session: session({ current_app: "Firefox" }), ...over });
  const cases = [
    { name: "install without the key sends open_extension_page, then the dismissal", needsKey: false, button: "Install the extension", replies: {}, sent: ["open_extension_page", "dismiss_extension_prompt"], alert: false },
    { name: "show the key opens the main window, then the dismissal", needsKey: true, button: "Show the key", replies: {}, sent: ["show_main_window", "dismiss_extension_prompt"], alert: false },
    { name: "a refused extension page sends no dismissal and sets the alert", needsKey: false, button: "Install the extension", replies: { open_extension_page: { $error: "no browser" } }, sent: ["open_extension_page"], alert: true },
    { name: "the close button dismisses and keeps the panel open", needsKey: false, button: "close", replies: {}, sent: ["dismiss_extension_prompt"], alert: false },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await openWidget(fx, { clock: T0, replies: { ...PANEL, get_status: prompt({ extension_needs_key: c.needsKey }), show_main_window: null, open_extension_page: null, dismiss_extension_prompt: null, ...c.replies } });
      await page.waitForSelector("section[aria-label='Session details']");
      await page.clock.runFor(121000);
      await page.waitForSelector("section[aria-label='Browser extension']");
      if (c.button === "close") await page.click("section[aria-label='Browser extension'] button[aria-label=Close]");
      else await page.click(`text=${c.button}`);
      await page.waitForSelector("section[aria-label='Session details']");
      await page.waitForTimeout(150);
      const sent = (await page.evaluate(() => window.__kestrumFake.calls.map((x) => x.cmd))).filter((x) => ["show_main_window", "open_extension_page", "dismiss_extension_prompt"].includes(x));
      assert.deepEqual(sent, c.sent);
      assert.equal(await page.$$eval(".widget-alert", (l) => l.length), c.alert ? 1 : 0);
      assert.deepEqual(await modeCalls(page), []);
      await done(page);
    });
  }
});

describe("screenshots", () => {
  const shot = async (page, file) => {
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(450); // the panel's entry animation
    await page.screenshot({ path: path.join(ensureScreenshotDir(), `${file}.png`), omitBackground: true });
    const backgrounds = await page.evaluate(() => [document.documentElement, document.body, document.getElementById("root")].map((e) => getComputedStyle(e).backgroundColor));
    assert.deepEqual(backgrounds, ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
  };

  test("dot, pill, panel (session, recent activity, settings) in the light theme", async () => {
    const page = await openWidget(fx, { replies: { get_status: status({ ai_active: true, project_prompt: { id: "p", name: "kestrum" } }), session_detail: detail({ ask: { appName: "Slack" } }), check_update: "1.2.3" } });
    await page.waitForSelector("[data-badge=question]");
    await shot(page, "widget-dot");
    await page.click(".dot");
    await page.waitForSelector(".question.q-pill");
    await shot(page, "widget-pill-question");
    await page.click(".question.q-pill >> button:text-is(\"Not now\")");
    await page.waitForSelector(".band.flow");
    await shot(page, "widget-pill");
    await page.click(".pill-face");
    await page.waitForSelector(".score-num");
    await shot(page, "widget-panel-session");
    await page.click(".section-head .link");
    await page.waitForSelector(".recent-list .run-row");
    await shot(page, "widget-recent");
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector(".version");
    await shot(page, "widget-settings");
    await done(page);
  });

  test("dark theme, upward panel and the failure alert in the pill", async () => {
    const page = await openWidget(fx, { theme: "dark", colorScheme: "dark", replies: { get_widget_mode: { mode: "panel", up: true }, stop_session: { $error: "x" } } });
    await page.waitForSelector(".score-num");
    await shot(page, "widget-panel-up-dark");
    await page.click("text=Stop session");
    await page.waitForSelector(".widget-alert");
    await shot(page, "widget-panel-alert-dark");
    await page.click(".pill-face");
    await waitMode(page, "pill");
    await shot(page, "widget-pill-alert-dark");
    await done(page);
  });

  test("signed out, ready and extension prompt", async () => {
    let page = await openWidget(fx, { replies: { get_status: status({ paired: false, session: null }) } });
    await page.waitForSelector(".dot.warn");
    await shot(page, "widget-dot-signed-out");
    await openPanel(page);
    await page.waitForSelector(".signin");
    await shot(page, "widget-signin");
    await done(page);
    page = await openWidget(fx, { replies: { get_status: status({ connect_state: "done", session: session({ state: "idle" }) }) } });
    await page.waitForSelector(".ready");
    await shot(page, "widget-ready");
    await done(page);
    page = await openWidget(fx, { clock: T0, replies: { ...PANEL, get_status: status({ browser_focused: true, extension_needs_key: true, session: session({ current_app: "Firefox" }) }) } });
    await page.waitForSelector(".score-num");
    await page.clock.runFor(121000);
    await page.waitForSelector("section[aria-label='Browser extension']");
    await shot(page, "widget-extension");
    await done(page);
  });
});
