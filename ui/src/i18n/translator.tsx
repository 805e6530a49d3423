// Translators, the message and locale providers and the page's current locale.
import { Fragment, createContext, createElement, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactElement, type ReactNode } from "react";
import { quietly, setUiLocale } from "../bridge/commands";
import { formatMessage, formatRichMessage, type MessageValues, type TagRenderer } from "./message";
import { DEFAULT_LOCALE, detectUiLocale, isSupportedLocale, type Locale } from "./negotiate";
import { LOCALE_TABLES, type MessageTree } from "./tables";

export interface Translator {
  (key: string, values?: MessageValues): string;
  rich(key: string, tags: Record<string, TagRenderer>, values?: MessageValues): ReactElement;
  has(key: string): boolean;
  readonly locale: string;
}

export interface TranslatorOptions {
  locale: string;
  messages: MessageTree;
  fallback?: MessageTree | null;
  namespace?: string;
}

function lookUp(tree: MessageTree | null | undefined, path: string): string | undefined {
  let node: unknown = tree;
  for (const member of path.split(".")) {
    if (node === null || typeof node !== "object" || !Object.prototype.hasOwnProperty.call(node, member)) return undefined;
    node = (node as Record<string, unknown>)[member];
  }
  return typeof node === "string" ? node : undefined;
}

export function makeTranslator({ locale, messages, fallback, namespace }: TranslatorOptions): Translator {
  const prefix = namespace ? `${namespace}.` : "";
  const find = (key: string) => lookUp(messages, prefix + key) ?? (fallback ? lookUp(fallback, prefix + key) : undefined);
  const t = ((key: string, values?: MessageValues) => {
    const message = find(key);
    if (message === undefined) return prefix + key;
    try {
      return formatMessage(message, values ?? {}, locale);
    } catch {
      return message;
    }
  }) as Translator;
  t.rich = (key, tags, values) => {
    const message = find(key);
    let parts: ReactNode[];
    if (message === undefined) parts = [prefix + key];
    else {
      try {
        parts = formatRichMessage(message, values ?? {}, tags, locale);
      } catch {
        parts = [message];
      }
    }
    return createElement(Fragment, null, ...parts);
  };
  t.has = (key) => find(key) !== undefined;
  Object.defineProperty(t, "locale", { value: locale, enumerable: true });
  return t;
}

// ---- the page's current locale (default locale of the time-of-day and duration formats) ----

let currentLocale: string = DEFAULT_LOCALE;
export function setCurrentLocale(locale: string): void {
  currentLocale = locale;
}
export function getCurrentLocale(): string {
  return currentLocale;
}

// ---- message provider ----

interface MessageSource {
  locale: string;
  messages: MessageTree;
  fallback: MessageTree | null;
}

let defaultSource: MessageSource = { locale: DEFAULT_LOCALE, messages: LOCALE_TABLES.en, fallback: null };

/** The message source used outside any provider. */
export function setDefaultMessages(record: { locale: string; messages: MessageTree }): void {
  defaultSource = { locale: record.locale, messages: record.messages, fallback: null };
}

const MessageContext = createContext<MessageSource | null>(null);

export function MessageProvider(props: { locale: string; messages: MessageTree; fallback?: MessageTree | null; children?: ReactNode }) {
  const { locale, messages, fallback = null } = props;
  const source = useMemo(() => ({ locale, messages, fallback }), [locale, messages, fallback]);
  return createElement(MessageContext.Provider, { value: source }, props.children);
}

/** A translator for the provider's locale and tables; the same object while they stay the same. */
export function useTranslator(namespace?: string): Translator {
  const source = useContext(MessageContext) ?? defaultSource;
  return useMemo(
    () => makeTranslator({ locale: source.locale, messages: source.messages, fallback: source.fallback, namespace }),
    [source.locale, source.messages, source.fallback, namespace],
  );
}

export const englishDesktopTranslator: Translator = makeTranslator({ locale: "en", messages: LOCALE_TABLES.en, namespace: "desktop" });

// ---- locale provider ----

interface LocaleState {
  active: Locale;
  setOverride: (value: unknown) => void;
}

const LocaleContext = createContext<LocaleState | null>(null);

/**
 * Negotiates the page's locale once, reports it to the core once, and lets the core's locale
 * (`useCoreLocale`) override it while that is one of the supported locales.
 */
export function LocaleProvider({ children }: { children?: ReactNode }) {
  const [negotiated] = useState<Locale>(() => detectUiLocale());
  const [override, setOverrideState] = useState<Locale | null>(null);
  const setOverride = useCallback((value: unknown) => setOverrideState(isSupportedLocale(value) ? value : null), []);
  const active = override ?? negotiated;
  setCurrentLocale(active);

  const reported = useRef(false);
  useEffect(() => {
    if (reported.current) return;
    reported.current = true;
    void quietly(setUiLocale(negotiated));
  }, [negotiated]);

  useEffect(() => {
    document.documentElement.lang = active;
  }, [active]);

  const state = useMemo(() => ({ active, setOverride }), [active, setOverride]);
  return createElement(
    LocaleContext.Provider,
    { value: state },
    createElement(MessageProvider, { locale: active, messages: LOCALE_TABLES[active], fallback: active === "en" ? null : LOCALE_TABLES.en }, children),
  );
}

/** The provider's active locale ("en" outside a provider). */
export function useUiLocale(): Locale {
  return useContext(LocaleContext)?.active ?? DEFAULT_LOCALE;
}

/** Hands the core's locale (`StatusPayload.locale`) to the provider as its override. */
export function useCoreLocale(locale: unknown): void {
  const setter = useContext(LocaleContext)?.setOverride;
  useEffect(() => {
    if (setter) setter(locale);
  }, [locale, setter]);
}
