// Display rules shared by the widget's pages: names of apps and sites, category, verdict and reason
// texts, the agents line, icon keys and monogram colours, focus levels and the daily quote.
import type { Translator } from "../shared";
import type { ActivityRun } from "../bridge/replies";

/** Web hosts of well-known services and the names they are shown with. */
export const KNOWN_SITES: Readonly<Record<string, string>> = {
  "youtube.com": "YouTube",
  "mail.google.com": "Gmail",
  "gmail.com": "Gmail",
  "docs.google.com": "Google Docs",
  "calendar.google.com": "Google Calendar",
  "meet.google.com": "Google Meet",
  "drive.google.com": "Google Drive",
  "chat.google.com": "Google Chat",
  "keep.google.com": "Google Keep",
  "sites.google.com": "Google Sites",
  "classroom.google.com": "Google Classroom",
  "maps.google.com": "Google Maps",
  "translate.google.com": "Google Translate",
  "analytics.google.com": "Google Analytics",
  "ads.google.com": "Google Ads",
  "search.google.com": "Search Console",
  "lookerstudio.google.com": "Looker Studio",
  "console.cloud.google.com": "Google Cloud",
  "notebooklm.google.com": "NotebookLM",
  "aistudio.google.com": "Google AI Studio",
  "teams.microsoft.com": "Microsoft Teams",
  "teams.live.com": "Microsoft Teams",
  "onedrive.live.com": "OneDrive",
  "instagram.com": "Instagram",
};

/** The categories in the order the picker lists them ("ai-assisted" is shown as "coding"). */
export const CATEGORIES = [
  "coding", "design", "writing", "email", "comms", "meetings", "research", "learning",
  "marketing", "sales", "admin", "browsing", "social", "entertainment", "other",
] as const;

export const VERDICTS = ["productive", "unproductive"] as const;

const REASON_KINDS = new Set([
  "youSetThis", "project", "group", "browserNoSite", "defaultWork", "defaultNotWork", "aiJudged", "known", "remembered", "windowTitle",
]);

/** English names of the app groups, used when the locale tables lack one. */
const GROUP_NAMES: Readonly<Record<string, string>> = {
  "ai-assistants": "AI assistants",
  "hosting-panels": "Hosting and cloud consoles",
  "app-store-tools": "App store and subscription tools",
  terminals: "Terminals and SSH",
  "short-video-and-feeds": "Short video and social feeds",
  "file-drops": "Anonymous file hosts",
  "personal-chat": "Personal chat",
};

export const MONOGRAM_PALETTE = ["#1c1c1e", "#e8743b", "#3b6fe8", "#2f9e6a", "#8a5cf5", "#d4476b", "#5f6b7a"] as const;

const has = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);
const stripWww = (host: string) => (host.startsWith("www.") ? host.slice(4) : host);
const capitalise = (s: string) => (s === "" ? s : s.charAt(0).toUpperCase() + s.slice(1));

/** The name of a host without the known-site table: its second-to-last label, capitalised, when longer than 2. */
export function plainSiteName(host: string): string {
  const bare = stripWww(host);
  const labels = bare.split(".");
  const label = labels.length > 1 ? labels[labels.length - 2] : bare;
  return label.length > 2 ? capitalise(label) : bare;
}

/** The name a run is shown with: the app, else the known site, else the plain site name. */
export function siteName(run: Pick<ActivityRun, "appName" | "urlHost">): string {
  const host = run.urlHost;
  if (!host) return run.appName ?? "";
  const bare = stripWww(host);
  const known = KNOWN_SITES[bare.toLowerCase()];
  return known ?? plainSiteName(host);
}

/** The category id a run shows ("ai-assisted" reads as "coding"). */
export const shownCategory = (id: string) => (id === "ai-assisted" ? "coding" : id);

/** `root` is a translator without namespace. */
export function categoryLabel(id: string, root: Translator): string {
  const shown = shownCategory(id);
  const key = `categories.${shown}`;
  return root.has(key) ? root(key) : capitalise(shown);
}

export function verdictLabel(verdict: string, root: Translator): string {
  return root(`categories.verdict.${verdict}`);
}

/** The text of a reason code "kind" or "kind:argument". */
export function reasonText(code: string, root: Translator): string {
  const colon = code.indexOf(":");
  const kind = colon < 0 ? code : code.slice(0, colon);
  const arg = colon < 0 ? "" : code.slice(colon + 1).split(":")[0];
  if (!REASON_KINDS.has(kind)) return code;
  if (kind === "group") {
    const key = `categories.groups.${arg}`;
    const group = root.has(key) ? root(key) : has(GROUP_NAMES, arg) ? GROUP_NAMES[arg] : arg;
    return root("categories.reason.group", { group });
  }
  if (kind === "aiJudged") return root("categories.reason.aiJudged", { pct: Number(arg) });
  return root(`categories.reason.${kind}`);
}

/** A run's reason: its code through `reasonText`, else its free text, else none. */
export function runReason(run: ActivityRun, root: Translator): string | null {
  if (typeof run.reasonCode === "string" && run.reasonCode !== "") return reasonText(run.reasonCode, root);
  if (typeof run.reason === "string" && run.reason !== "") return run.reason;
  return null;
}

/** The agents of a run as one line ("codex · A × 2, aider"), or none without agents. */
export function agentsLine(run: ActivityRun): string | null {
  const agents = Array.isArray(run.agents) ? run.agents : [];
  const counts = new Map<string, number>();
  for (const a of agents) {
    if (!a || typeof a !== "object") continue;
    const label = String(a.tool ?? "") + (a.projectName ? ` · ${a.projectName}` : "");
    counts.set(label, (counts.get(label) ?? 0) + 1);
  }
  if (counts.size === 0) return null;
  return [...counts].map(([label, k]) => (k > 1 ? `${label} × ${k}` : label)).join(", ");
}

/** The agents line of a row: with the project name, then "No project", as fallbacks. */
export function rowAgentsLine(run: ActivityRun): string {
  return agentsLine(run) ?? (run.projectName || "No project");
}

/** Icon key: "host:" + the lower-cased host without "www." for a web run, else "app:" + the app name. */
export function iconKey(appName: string, urlHost?: string | null): string {
  if (urlHost) return `host:${stripWww(urlHost.toLowerCase())}`;
  return `app:${appName}`;
}

export function monogramColour(label: string): string {
  let h = 0;
  for (const c of label) h = (h * 31 + c.charCodeAt(0)) % 4294967296;
  return MONOGRAM_PALETTE[h % MONOGRAM_PALETTE.length];
}

export function monogramLetter(label: string): string {
  const first = [...label][0] ?? "";
  return first.toUpperCase();
}

const LEVEL_BY_NAME: Readonly<Record<string, string>> = {
  "Deep work": "deep_work",
  "Focused work": "engaged",
  Scattered: "distracted",
  "Off track": "rabbit_hole",
};

/** The focus-level title of a detail: the level's text when known, else the detail's name; none without a name or level. */
export function focusTitle(grade: string | undefined, name: string | undefined, root: Translator): string | null {
  const level = grade || (name !== undefined && has(LEVEL_BY_NAME, name) ? LEVEL_BY_NAME[name] : undefined);
  if (level && root.has(`categories.focus.${level}`)) return root(`categories.focus.${level}`);
  return name ? name : null;
}

/** The number (1 to 7) of the day's quote; it changes at midnight UTC. */
export function quoteNumber(epochMs: number): number {
  const day = Math.floor(epochMs / 86400000);
  return (((day % 7) + 7) % 7) + 1;
}

/** A date-time text as epoch ms, or none when it cannot be read. */
export function parseTime(text: unknown): number | null {
  if (typeof text !== "string") return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}
