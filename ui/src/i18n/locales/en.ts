// English: the reference table; every other locale has the same keys, arguments and tags.
const en = {
  "desktop": {
    "app": {
      "loadError": "Something went wrong loading Kestrum: {error}",
      "tryAgain": "Try again",
      "loading": "Loading Kestrum…"
    },
    "connect": {
      "expiredTitle": "That sign-in took too long",
      "expiredText": "No problem — it happens. Click below and finish signing in within 15 minutes.",
      "signInWithBrowser": "Sign in with your browser",
      "finishTitle": "Finish signing in",
      "stepTabOpened": "A browser tab just opened",
      "stepSignIn": "Sign in there — or create your account",
      "stepFinishes": "This app finishes by itself",
      "takeYourTime": "Take your time — signing up can take a few minutes.",
      "startOver": "Start over",
      "unreachable": "We couldn't reach the sign-in page. Check your internet and try again.",
      "opening": "Opening your browser…"
    },
    "allSet": {
      "title": "You're all set",
      "pitch": "Kestrum now runs by itself — it starts with your computer and quietly notices when you and your AI are working.",
      "widgetHint": "This little stopwatch now floats near your clock. Click it any time to see your day — drag it anywhere it suits you.",
      "gotIt": "Got it"
    },
    "welcome": {
      "pitch": "See where your time goes — yours, and your AI's. Sign in once and Kestrum runs by itself. No timers, nothing to remember.",
      "fine": "Takes under a minute. Your password never touches this app."
    },
    "home": {
      "chipSignedOut": "Signed out",
      "chipTracking": "● Tracking",
      "chipPaused": "Paused",
      "signedOutTitle": "You've been signed out",
      "signedOutText": "Nothing was lost — your time is kept safe on this computer and syncs the moment you're back in.",
      "signInAgain": "Sign in again",
      "focusedToday": "You've focused today",
      "productiveToday": "Productive today",
      "goalRing": "{done} of your {goal} goal",
      "goalLeft": "{left} to your {goal} goal",
      "goalMet": "Goal met",
      "trackedToday": "{duration} tracked today",
      "aiWorked": "⚡ Your AI worked {duration} for you today",
      "aiEmpty": "When your AI tools work, their time shows up here too.",
      "browserFailed": "Couldn't open your browser — visit {url} directly.",
      "openDashboard": "Open my dashboard ↗",
      "trackingOn": "Tracking is on",
      "trackingPaused": "Tracking is paused",
      "nothingWhilePaused": "Nothing is recorded while paused.",
      "allSaved": "Everything is saved ✓",
      "buffered": "{count, plural, one {# moment kept safe — it'll sync by itself.} other {# moments kept safe — they'll sync by themselves.}}",
      "pause": "Pause",
      "resume": "Resume",
      "settings": "Settings",
      "autostart": "Start when my computer starts",
      "autostartHint": "Recommended — so no day goes untracked.",
      "privacy": "Privacy",
      "screenshots": "Capture screenshots",
      "screenshotsHint": "One per minute, of the window you're using.",
      "ocr": "Read on-screen text",
      "ocrHint": "How Kestrum spots AI working inside terminals and remote sessions.",
      "captureNote": "Both are on by default so Kestrum can see the full picture — including AI tools running over SSH. They capture whatever is on screen: the text is read on this computer, then uploaded to your account with your activity (and may be used to classify it). Turn either off any time; then only app names and window titles are recorded.",
      "noCapture": "Kestrum records the app and window title you're working in. Screenshots and on-screen text aren't available in this session, so nothing like that is taken on this computer.",
      "chatProjects": "Match AI chats to projects",
      "chatProjectsHint": "Checks your AI chats against your project names on this computer. Only the matched project is uploaded.",
      "extensionTitle": "Browser extension (optional)",
      "extensionKey": "To count AI work inside your browser too, paste this key into the Kestrum extension settings as “Desktop app key”:",
      "copied": "Copied",
      "copy": "Copy",
      "closeHint": "You can close this window — Kestrum keeps running quietly near your clock."
    },
    "setup": {
      "failedTitle": "GNOME couldn't load the Kestrum extension",
      "failedDetail": "This GNOME version may not be supported yet. Logging in with an X11 session works in the meantime."
    },
    "update": {
      "requiredTitle": "Update required",
      "requiredUnsupported": "This version of Kestrum is no longer supported. Get the latest from kestrum.example/download.",
      "requiredStore": "This version of Kestrum is no longer supported. Update it in the Microsoft Store.",
      "requiredFlatpak": "This version of Kestrum is no longer supported. Update it in your software center, or run “flatpak update”.",
      "requiredSnap": "This version of Kestrum is no longer supported. Update it in the Snap Store, or run “snap refresh”.",
      "requiredVersion": "Update required: Kestrum {version}",
      "ready": "Kestrum {version} is ready",
      "failed": "The update didn't install — check your internet and try again.",
      "requiredDetail": "This version is no longer supported. Restart to update — your time is kept safe.",
      "readyDetail": "Restart to update. Your time is kept safe while it installs.",
      "updating": "Updating…",
      "restart": "Restart",
      "section": "Update",
      "restartToUpdate": "Restart to update"
    },
    "detailError": {
      "offline": "Can't reach Kestrum right now — your time is still being tracked on this computer.",
      "unpaired": "This computer isn't connected to your account yet.",
      "signedOut": "You've been signed out — open settings to sign in again.",
      "server": "Kestrum couldn't load your session. It will try again shortly."
    },
    "panel": {
      "tracking": "Tracking",
      "paused": "Paused",
      "stopped": "Stopped",
      "settings": "Settings",
      "close": "Close",
      "back": "Back",
      "sessionDetails": "Session details",
      "today": "Today",
      "liveSession": "Live session",
      "scopeLabel": "What to summarize",
      "thisSession": "This session",
      "gettingStarted": "Getting started",
      "noSession": "No session",
      "startedAt": "Started at {time}",
      "todaySoFar": "Today so far",
      "todaysOverview": "Today's overview",
      "sessionOverview": "Session overview",
      "ai": "AI {duration}",
      "idle": "Idle {duration}",
      "share": "{duration} ({pct}%)",
      "recentActivity": "Recent activity",
      "viewAll": "View all",
      "emptyActivity": "Your activity shows up here a minute or two after it happens.",
      "pauseMenu": "Pause tracking",
      "pause15": "Pause for 15 minutes",
      "pause30": "Pause for 30 minutes",
      "pause60": "Pause for 1 hour",
      "pauseManual": "Pause until I resume",
      "pause": "Pause",
      "resume": "Resume",
      "start": "Start",
      "stopSession": "Stop session",
      "startSession": "Start session",
      "openKestrum": "Open Kestrum",
      "nothingInFocus": "Nothing in focus yet — your current app shows up here.",
      "saved": "Saved — Kestrum will remember",
      "saveFailed": "Couldn't save — try again",
      "seeInDashboard": "See this in your dashboard",
      "classifying": "Classifying…",
      "classifyingApp": "Classifying {app}…",
      "youSetThis": "You set this",
      "currentStreak": "Current streak",
      "longestStreak": "Longest streak today",
      "changeCategory": "Change category",
      "changeVerdict": "Change verdict",
      "unknown": "Unknown",
      "aiAssisted": "AI assisted",
      "splitLabel": "Productive and unproductive share of the session",
      "scoreTitle": "Productivity score",
      "scoreHint": "Time-weighted grade of your activity, 0–100: deep work counts most, distractions least",
      "deltaAbove": "{n, plural, one {# point above your average} other {# points above your average}}",
      "deltaBelow": "{n, plural, one {# point below your average} other {# points below your average}}",
      "averageLater": "Your average appears after a few days",
      "higher": "Higher than your average",
      "lower": "Lower than your average",
      "onAverage": "Right on your average"
    },
    "quotes": {
      "q1": {
        "first": "Consistent work",
        "second": "creates extraordinary results."
      },
      "q2": {
        "first": "Small focused hours",
        "second": "add up to big things."
      },
      "q3": {
        "first": "Guard your attention;",
        "second": "it builds everything else."
      },
      "q4": {
        "first": "Do the deep work first.",
        "second": "The rest will wait."
      },
      "q5": {
        "first": "Momentum loves",
        "second": "a quiet, single task."
      },
      "q6": {
        "first": "Progress, not perfection —",
        "second": "one block at a time."
      },
      "q7": {
        "first": "What you repeat,",
        "second": "you become."
      }
    },
    "pill": {
      "flow": "FLOW",
      "session": "SESSION",
      "paused": "PAUSED",
      "stopped": "STOPPED",
      "idle": "IDLE",
      "ready": "READY",
      "hideSignIn": "Hide sign in",
      "showSignIn": "Show sign in",
      "hideConfirmation": "Hide confirmation",
      "showConfirmation": "Show confirmation",
      "hideSession": "Hide session details",
      "showSession": "Show session details",
      "collapseToBar": "Collapse to the bar",
      "collapseToDot": "Collapse to Kestrum",
      "sessionTime": "Session time {time}",
      "notSignedIn": "Not signed in",
      "connected": "Connected",
      "bandFlow": "In flow",
      "bandGood": "Productive",
      "bandMixed": "Mixed",
      "bandLow": "Distracted",
      "bandNone": "Warming up"
    },
    "pauseLine": {
      "stopped": "Tracking is stopped",
      "untilResume": "Paused until you resume",
      "backAt": "Paused · back at {time}"
    },
    "dot": {
      "titleSignedOut": "Kestrum — not signed in",
      "titleReady": "Kestrum — ready",
      "titleTracking": "Kestrum — tracking",
      "titlePaused": "Kestrum — paused",
      "openSignedOut": "Kestrum: not signed in. Open",
      "openReady": "Kestrum: ready. Open",
      "openTracking": "Kestrum: tracking. Open",
      "openPaused": "Kestrum: paused. Open"
    },
    "widget": {
      "failed": "That didn't work — open settings"
    },
    "recent": {
      "title": "Recent activity",
      "todayDate": "Today, {date}",
      "app": "App",
      "allApps": "All apps",
      "focus": "Focus",
      "all": "All",
      "loading": "Loading your activity…"
    },
    "settings": {
      "title": "Settings",
      "subtitle": "Customize how Kestrum works for you.",
      "general": "General",
      "launchOnLogin": "Launch on login",
      "launchHint": "Start Kestrum when this computer starts.",
      "extension": "Browser extension",
      "extensionOn": "Connected. Sites are recorded on the browser window.",
      "extensionOff": "Not detected. The browser is recorded as the app.",
      "on": "On",
      "off": "Off",
      "setup": "Setup",
      "privacy": "Privacy",
      "screenshots": "Capture screenshots",
      "screenshotsHint": "One per minute, of the window you're using.",
      "ocr": "Read on-screen text",
      "ocrHint": "How Kestrum spots AI in terminals and remote sessions.",
      "chatProjects": "Match AI chats to projects",
      "chatProjectsHint": "Checked on this computer. Only the matched project is uploaded.",
      "account": "Account",
      "openKestrum": "Open Kestrum",
      "openHint": "Dashboard, apps, and export.",
      "confirmLogout": "Confirm log out",
      "logout": "Log out",
      "clickAgain": "Click again to log out",
      "logoutHint": "Stop tracking on this computer until you sign in."
    },
    "signIn": {
      "region": "Sign in",
      "title": "Sign in to Kestrum",
      "text": "Connect your account to start tracking your time across apps, websites, and projects.",
      "trackingTitle": "Automatic tracking",
      "trackingText": "See where your time goes",
      "classifyTitle": "AI-powered classification",
      "classifyText": "Understand what you're doing",
      "insightsTitle": "Clear insights",
      "insightsText": "Build better habits",
      "failed": "We couldn't open the sign-in page. Check your internet and try again.",
      "continue": "Continue in browser",
      "fine": "This will open kestrum.example in your default browser to securely sign in."
    },
    "ready": {
      "region": "You're all set",
      "connected": "Connected",
      "title": "You’re all set.",
      "text": "Kestrum is connected and ready to track your activity.",
      "trackingTitle": "Automatic tracking",
      "trackingText": "Track apps, websites and AI tools",
      "classifyTitle": "AI-powered classification",
      "classifyText": "Understand what you're doing",
      "privateTitle": "Private and secure",
      "privateText": "Your data is always yours",
      "failed": "We couldn't start tracking. Try again.",
      "starting": "Starting…",
      "start": "Start tracking",
      "openKestrum": "Open Kestrum"
    },
    "extension": {
      "region": "Browser extension",
      "yourBrowser": "Your browser",
      "keyTitle": "Paste this computer's key",
      "siteTitle": "See the site, not just {app}",
      "keyText": "The extension is installed, but it has not checked in with this computer's key. Paste the key into the extension options, and {app} is saved as the site — YouTube, not only the window — including video or AI in another tab.",
      "siteText": "{app} is in front. The extension records the site — YouTube, not only {app} — and video or AI running in another tab. Without it, this window is saved as {app}.",
      "showKey": "Show the key",
      "install": "Install the extension",
      "notNow": "Not now"
    },
    "project": {
      "region": "Track {name} as a project",
      "question": "Track <b>{name}</b> as a project?",
      "add": "Add",
      "dontAdd": "Don't add",
      "dontAddTitle": "Won't ask about this folder again",
      "taken": "A project with that name already exists."
    },
    "suggestion": {
      "region": "Always count {name} this way?",
      "productiveAll": "You marked <b>{name}</b> as productive {count, plural, one {# time} other {# times}}. Always?",
      "productiveSome": "You marked <b>{name}</b> as productive {count} of {total} times. Always?",
      "distractionAll": "You marked <b>{name}</b> as a distraction {count, plural, one {# time} other {# times}}. Always?",
      "distractionSome": "You marked <b>{name}</b> as a distraction {count} of {total} times. Always?",
      "failed": "Couldn't save. Try again.",
      "rule": "Make it a rule",
      "noThanks": "No thanks",
      "noThanksTitle": "Won't suggest this again"
    },
    "unsure": {
      "region": "Was {name} work?",
      "question": "Was <b>{name}</b> work?",
      "work": "Work",
      "notWork": "Not work",
      "notNow": "Not now",
      "laterTitle": "Ask again tomorrow",
      "failed": "Couldn't save. Try again."
    },
    "guess": {
      "label": "Guess",
      "title": "Its category decided this. Change the verdict if it's wrong."
    },
    "theme": {
      "toggle": "Dark mode",
      "light": "Light",
      "dark": "Dark"
    }
  },
  "categories": {
    "coding": "Coding",
    "browsing": "Browsing",
    "design": "Design",
    "social": "Social",
    "writing": "Writing",
    "entertainment": "Entertainment",
    "email": "Email",
    "other": "Other",
    "comms": "Communication",
    "verdict": {
      "productive": "Productive",
      "unproductive": "Unproductive"
    },
    "meetings": "Meetings",
    "research": "Research",
    "focus": {
      "deep_work": "Deep work",
      "engaged": "Focused work",
      "distracted": "Scattered",
      "rabbit_hole": "Off track"
    },
    "learning": "Learning",
    "marketing": "Marketing",
    "sales": "Sales",
    "admin": "Admin",
    "reason": {
      "youSetThis": "You set this",
      "windowTitle": "From the window title",
      "project": "Filed under a project",
      "group": "Default: {group}",
      "browserNoSite": "Default: browser with no site",
      "defaultWork": "Default: work category",
      "defaultNotWork": "Default: not a work category",
      "aiJudged": "AI judged, {pct}% sure",
      "known": "Known app or site",
      "remembered": "Remembered from before"
    },
    "groups": {
      "ai-assistants": "AI assistants",
      "hosting-panels": "Hosting and cloud consoles",
      "app-store-tools": "App store and subscription tools",
      "terminals": "Terminals and SSH",
      "short-video-and-feeds": "Short video and social feeds",
      "file-drops": "Anonymous file hosts",
      "personal-chat": "Personal chat"
    }
  }
};

export default en;
