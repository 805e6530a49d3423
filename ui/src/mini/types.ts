// The widget's own state types (the replies it reads are in `bridge/replies.ts`).

export type Scope = "today" | "session";
export type Page = "home" | "settings" | "recent" | "extension";

export type DetailError = "offline" | "unpaired" | "signed_out" | "server" | string;

/** A change made to a run: a new category, a new verdict, or both. */
export interface RunChange {
  category?: string;
  verdict?: string;
}
