// The shared formats of durations, times of day, clocks and dates.
import { getCurrentLocale } from "./i18n/translator";

type Forms = { sec: (n: number) => string; min: (n: number) => string; hours: (h: number, mm: string) => string };

const EN: Forms = { sec: (n) => `${n}s`, min: (n) => `${n}m`, hours: (h, mm) => `${h}h ${mm}m` };
const SPACED: Forms = { sec: (n) => `${n} s`, min: (n) => `${n} min`, hours: (h, mm) => `${h} h ${mm} min` };
const JA: Forms = { sec: (n) => `${n}秒`, min: (n) => `${n}分`, hours: (h, mm) => `${h}時間${mm}分` };

/** The duration forms by locale; any locale not listed takes the English forms. */
export const DURATION_FORMS: Record<string, Forms> = { en: EN, de: SPACED, fr: SPACED, es: SPACED, "pt-BR": SPACED, nl: SPACED, ja: JA };

function wholeSeconds(seconds: number): number {
  const t = Math.floor(Number(seconds));
  return Number.isFinite(t) && t > 0 ? t : 0;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds: number, locale: string = getCurrentLocale()): string {
  const forms = Object.prototype.hasOwnProperty.call(DURATION_FORMS, locale) ? DURATION_FORMS[locale] : EN;
  const t = wholeSeconds(seconds);
  if (t < 60) return forms.sec(t);
  const m = Math.floor(t / 60);
  const h = Math.floor(m / 60);
  return h > 0 ? forms.hours(h, two(m % 60)) : forms.min(m);
}

export function formatElapsedClock(seconds: number): string {
  const t = wholeSeconds(seconds);
  const h = Math.floor(t / 3600);
  return `${two(h)}:${two(Math.floor((t % 3600) / 60))}:${two(t % 60)}`;
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();

/** A cached DateTimeFormat; a locale or time zone that Intl refuses falls back to English / the user's zone. */
function dateTimeFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let f = dateFormats.get(key);
  if (!f) {
    const attempts: [string, Intl.DateTimeFormatOptions][] = [
      [locale, options],
      ["en", options],
      ["en", { ...options, timeZone: undefined }],
    ];
    for (const [l, o] of attempts) {
      try {
        f = new Intl.DateTimeFormat(l, o);
        break;
      } catch {
        // next attempt
      }
    }
    f ??= new Intl.DateTimeFormat("en");
    dateFormats.set(key, f);
  }
  return f;
}

/** Hour and minute in the user's time zone, two digits each, 24-hour clock, in the locale's pattern. */
export function formatTimeOfDay(epochMs: number, locale: string = getCurrentLocale()): string {
  const d = new Date(epochMs);
  if (Number.isNaN(d.getTime())) return "";
  return dateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(d);
}

export interface DateOptions {
  locale?: string;
  timeZone?: string;
  style?: Intl.DateTimeFormatOptions;
}

/** A date in the given locale ("en" by default) and time zone (the user's by default); a medium date unless a style is given. */
export function formatDate(epochMs: number, options: DateOptions = {}): string {
  const d = new Date(epochMs);
  if (Number.isNaN(d.getTime())) return "";
  const style = options.style ?? { dateStyle: "medium" };
  return dateTimeFormat(options.locale ?? "en", { ...style, timeZone: options.timeZone }).format(d);
}
