// Filters and order of the recent-activity list.
import { parseTime, siteName } from "./display";
import type { ActivityRun } from "../bridge/replies";

export type FocusFilter = "all" | "productive" | "unproductive";

/** The distinct site names of the runs, sorted by the locale's collation. */
export function appOptions(runs: readonly ActivityRun[], locale: string): string[] {
  const seen: string[] = [];
  for (const r of runs) {
    const name = siteName(r);
    if (!seen.includes(name)) seen.push(name);
  }
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(locale);
  } catch {
    collator = new Intl.Collator("en");
  }
  return seen.sort(collator.compare);
}

/** The runs that pass both filters, earliest start first (runs without a readable start keep their place at the end). */
export function shownRuns(runs: readonly ActivityRun[], focus: FocusFilter, app: string): ActivityRun[] {
  const kept = runs
    .map((run, i) => ({ run, i, at: parseTime(run.start) }))
    .filter(({ run }) => (focus === "all" || run.verdict === focus) && (app === "all" || siteName(run) === app));
  kept.sort((a, b) => {
    if (a.at === null || b.at === null) return a.at === null && b.at === null ? a.i - b.i : a.at === null ? 1 : -1;
    return a.at - b.at || a.i - b.i;
  });
  return kept.map((k) => k.run);
}
