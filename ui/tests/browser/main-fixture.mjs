// The main window in the browser tests: its Config and status replies, the texts the tests look for,
// and opening the window.
import assert from "node:assert/strict";
import { fakeCalls, newContext, openWindow } from "./harness.mjs";

export const CONFIG = {
  server_url: "https://app.kestrum.example", device_token: "tok-1", tracking: true, screenshots: true, ocr: true,
  privacy_v2: true, listener_key: "lk-123", autostart: true, widget_pos: null, pause: null, confirm_pending: false,
  extension_prompted: false, auto_update: true, pending_pause_change: null, chat_project_matching: false,
};
export const UNPAIRED = { ...CONFIG, device_token: "", tracking: false };
export const status = (fields = {}) => ({
  paired: true, tracking: true, buffered: 0, buffered_ai: 0, auth_failed: false, today_sec: 5400, ai_today_sec: 0,
  today_productive_sec: 0, target_sec: 0, connect_state: "idle", locale: null, ...fields,
});
export const MAIN_TIME = Date.UTC(2026, 11, 17, 9, 0);

// The texts the tests look for, from the locale tables.
export const TEXT = {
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
export const LOCALES = [
  ["en", "en-US"],
  ["de", "de-DE"],
];

export const screenOf = (page) => page.getAttribute("[data-view=main]", "data-screen");
export const waitScreen = (page, name) => page.waitForSelector(`[data-view=main][data-screen=${name}]`);
export const text = (page, selector) => page.textContent(selector);
export const count = async (page, cmd) => (await fakeCalls(page, cmd)).length;
export const setReply = (page, cmd, reply) => page.evaluate(([c, r]) => window.__kestrumFake.setReply(c, r), [cmd, reply]);

/**
 * Opens the main window at 420 × 620, its clock standing still at MAIN_TIME until the test moves it (a
 * visibility switch with `visibility`).
 */
export async function openMain(fx, locale, replies, options = {}) {
  const context = await newContext(fx.browser, fx.server.base, { locale, colorScheme: options.colorScheme ?? "light" });
  const page = await openWindow(context, fx.server.base, {
    replies,
    clock: MAIN_TIME,
    before: async (p) => {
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

/** Checks that nothing escaped or left the machine, and closes the window's context. */
export async function closeMain(context, page) {
  assert.deepEqual(page.pageErrors, []);
  assert.deepEqual(context.offMachine, []);
  await context.close();
}
