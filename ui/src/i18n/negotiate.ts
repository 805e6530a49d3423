// Choosing the interface locale from language tags.

export const SUPPORTED_LOCALES = ["en", "de", "fr", "es", "pt-BR", "ja", "nl"] as const;
export type Locale = (typeof SUPPORTED_LOCALES)[number];
export const DEFAULT_LOCALE: Locale = "en";

export function isSupportedLocale(value: unknown): value is Locale {
  return typeof value === "string" && (SUPPORTED_LOCALES as readonly string[]).includes(value);
}

/** The supported locale one language tag names: exact (any case) first, then by primary subtag. */
export function matchLocale(tag: unknown): Locale | undefined {
  if (typeof tag !== "string") return undefined;
  const t = tag.trim().replace("_", "-");
  if (!t) return undefined;
  const lower = t.toLowerCase();
  const exact = SUPPORTED_LOCALES.find((l) => l.toLowerCase() === lower);
  if (exact) return exact;
  const primary = lower.split("-")[0];
  return SUPPORTED_LOCALES.find((l) => l.toLowerCase().split("-")[0] === primary);
}

/** Reads an Accept-Language text: tags by falling weight, equal weights in their order. */
function weightedTags(text: string): string[] {
  const items: { tag: string; q: number; i: number }[] = [];
  text.split(",").forEach((item, i) => {
    const [first, ...rest] = item.trim().split(";");
    const tag = first.trim();
    let q = 1;
    const qPiece = rest.map((p) => p.trim()).find((p) => p.startsWith("q="));
    if (qPiece !== undefined) {
      const n = Number(qPiece.slice(2));
      q = qPiece.slice(2).trim() === "" || Number.isNaN(n) ? 0 : n;
    }
    if (!tag || tag === "*" || !(q > 0)) return;
    items.push({ tag, q, i });
  });
  items.sort((a, b) => b.q - a.q || a.i - b.i);
  return items.map((x) => x.tag);
}

/** Nothing, an array of tags or an Accept-Language text; "en" when nothing matches. */
export function negotiateUiLocale(input?: readonly unknown[] | string | null): Locale {
  if (input === undefined || input === null || input === "") return DEFAULT_LOCALE;
  const tags = typeof input === "string" ? weightedTags(input) : Array.isArray(input) ? input : [];
  for (const tag of tags) {
    const m = matchLocale(tag);
    if (m) return m;
  }
  return DEFAULT_LOCALE;
}

/** The page's locale from the webview's preferred languages. */
export function detectUiLocale(): Locale {
  if (typeof navigator === "undefined") return DEFAULT_LOCALE;
  const list = navigator.languages;
  if (Array.isArray(list) && list.length > 0) return negotiateUiLocale(list);
  return negotiateUiLocale(navigator.language ? [navigator.language] : null);
}
