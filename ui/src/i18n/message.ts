// The message syntax of the interface texts: arguments, plurals, ordinals, selects, "#" inside plural
// branches, apostrophe quoting and inline tags. Plural rules, numbers and dates come from Intl.
import { Fragment, cloneElement, createElement, isValidElement, type ReactElement, type ReactNode } from "react";

export type MessageNode =
  | { type: "text"; value: string }
  | { type: "argument"; name: string; format?: string }
  | { type: "plural"; name: string; ordinal: boolean; offset: number; options: Record<string, MessageNode[]> }
  | { type: "select"; name: string; options: Record<string, MessageNode[]> }
  | { type: "pound" }
  | { type: "tag"; name: string; children: MessageNode[] };

export class MessageSyntaxError extends Error {
  constructor(what: string, position: number) {
    super(`${what} at position ${position}`);
    this.name = "MessageSyntaxError";
  }
}

const WS = /\s/;
const TAG_START = /[A-Za-z]/;
const TAG_CHAR = /[A-Za-z0-9_-]/;

interface Context {
  /** "#" is a pound node here. */
  pound: boolean;
  /** A "}" ends this content (a plural or select branch). */
  inBranch: boolean;
  /** The name of the innermost open tag, when this content is a tag's. */
  tag?: string;
}

class Parser {
  pos = 0;
  constructor(readonly text: string) {}

  fail(what: string): never {
    throw new MessageSyntaxError(what, this.pos);
  }

  skipWs() {
    while (this.pos < this.text.length && WS.test(this.text[this.pos])) this.pos++;
  }

  word(): string {
    const start = this.pos;
    while (this.pos < this.text.length) {
      const c = this.text[this.pos];
      if (WS.test(c) || c === "," || c === "{" || c === "}") break;
      this.pos++;
    }
    return this.text.slice(start, this.pos);
  }

  /** Parses content up to the end of the text, a branch's "}" or the tag's closing tag (not consumed). */
  content(ctx: Context): MessageNode[] {
    const nodes: MessageNode[] = [];
    let text = "";
    const flush = () => {
      if (text) nodes.push({ type: "text", value: text });
      text = "";
    };
    const t = this.text;
    while (this.pos < t.length) {
      const c = t[this.pos];
      if (c === "'") {
        const next = t[this.pos + 1];
        if (next === "'") {
          text += "'";
          this.pos += 2;
          continue;
        }
        if (next === "{" || next === "}" || next === "<" || next === "#") {
          const close = t.indexOf("'", this.pos + 1);
          if (close >= 0) {
            text += t.slice(this.pos + 1, close);
            this.pos = close + 1;
            continue;
          }
        }
        text += "'";
        this.pos++;
        continue;
      }
      if (c === "{") {
        flush();
        nodes.push(this.argument(ctx));
        continue;
      }
      if (c === "}") {
        if (ctx.inBranch && ctx.tag === undefined) break;
        this.fail("unexpected \"}\"");
      }
      if (c === "#" && ctx.pound) {
        flush();
        nodes.push({ type: "pound" });
        this.pos++;
        continue;
      }
      if (c === "<") {
        if (t[this.pos + 1] === "/" && ctx.tag !== undefined && t.startsWith(`</${ctx.tag}>`, this.pos)) break;
        const name = this.tagOpening();
        if (name !== null) {
          flush();
          const children = this.content({ pound: ctx.pound, inBranch: ctx.inBranch, tag: name });
          if (!t.startsWith(`</${name}>`, this.pos)) this.fail(`unclosed tag <${name}>`);
          this.pos += name.length + 3;
          nodes.push({ type: "tag", name, children });
          continue;
        }
      }
      text += c;
      this.pos++;
    }
    if (this.pos >= t.length) {
      if (ctx.tag !== undefined) this.fail(`unclosed tag <${ctx.tag}>`);
      if (ctx.inBranch) this.fail("unclosed branch");
    }
    flush();
    return nodes;
  }

  /** At "<": the tag name when an opening tag starts here (consumed), else null (nothing consumed). */
  tagOpening(): string | null {
    const t = this.text;
    let p = this.pos + 1;
    if (p >= t.length || !TAG_START.test(t[p])) return null;
    while (p < t.length && TAG_CHAR.test(t[p])) p++;
    if (t[p] !== ">") return null;
    const name = t.slice(this.pos + 1, p);
    this.pos = p + 1;
    return name;
  }

  argument(ctx: Context): MessageNode {
    this.pos++; // "{"
    this.skipWs();
    const name = this.word();
    if (!name) this.fail("argument without a name");
    this.skipWs();
    if (this.text[this.pos] === "}") {
      this.pos++;
      return { type: "argument", name };
    }
    if (this.text[this.pos] !== ",") this.fail("expected \",\" or \"}\"");
    this.pos++;
    this.skipWs();
    const format = this.word();
    if (!format) this.fail("argument without a format");
    this.skipWs();
    if (this.text[this.pos] === "}") {
      this.pos++;
      return { type: "argument", name, format };
    }
    if (this.text[this.pos] !== ",") this.fail("expected \",\" or \"}\"");
    this.pos++;
    if (format === "plural" || format === "selectordinal") {
      const { options, offset } = this.options(true);
      return { type: "plural", name, ordinal: format === "selectordinal", offset, options };
    }
    if (format === "select") {
      const { options } = this.options(false);
      return { type: "select", name, options };
    }
    // Any other format: its style is skipped up to the matching "}" and has no effect.
    let depth = 1;
    while (this.pos < this.text.length) {
      const c = this.text[this.pos++];
      if (c === "{") depth++;
      else if (c === "}" && --depth === 0) return { type: "argument", name, format };
    }
    void ctx;
    return this.fail("unclosed argument");
  }

  options(plural: boolean): { options: Record<string, MessageNode[]>; offset: number } {
    const options: Record<string, MessageNode[]> = {};
    let offset = 0;
    for (;;) {
      this.skipWs();
      if (this.pos >= this.text.length) this.fail("unclosed options");
      if (this.text[this.pos] === "}") {
        this.pos++;
        break;
      }
      const selector = this.word();
      if (!selector) this.fail("expected a selector");
      if (plural && selector.startsWith("offset:")) {
        const n = Number(selector.slice("offset:".length));
        offset = Number.isFinite(n) ? n : 0;
        continue;
      }
      this.skipWs();
      if (this.text[this.pos] !== "{") this.fail("expected \"{\"");
      this.pos++;
      const branch = this.content({ pound: plural, inBranch: true });
      this.pos++; // "}"
      options[selector] = branch;
    }
    if (!Object.prototype.hasOwnProperty.call(options, "other")) this.fail("no \"other\" branch");
    return { options, offset };
  }
}

const parsed = new Map<string, MessageNode[] | MessageSyntaxError>();

/** Parses a message; the result (or the error) is kept per distinct text for the page's life. */
export function parseMessage(text: string): MessageNode[] {
  let entry = parsed.get(text);
  if (entry === undefined) {
    try {
      entry = new Parser(text).content({ pound: false, inBranch: false });
    } catch (e) {
      if (!(e instanceof MessageSyntaxError)) throw e;
      entry = e;
    }
    parsed.set(text, entry);
  }
  if (entry instanceof MessageSyntaxError) throw entry;
  return entry;
}

// ---- Intl objects, one per locale and kind, kept for the page's life ----

const intlCache = new Map<string, unknown>();

/** Builds an Intl object for `locale`; a locale Intl refuses (malformed) falls back to English. */
function cachedIntl<T>(key: string, locale: string, make: (locale: string) => T): T {
  const k = `${key}|${locale}`;
  let v = intlCache.get(k) as T | undefined;
  if (v === undefined) {
    try {
      v = make(locale);
    } catch {
      v = make("en");
    }
    intlCache.set(k, v);
  }
  return v;
}

export function pluralRules(locale: string, ordinal: boolean): Intl.PluralRules {
  return cachedIntl(ordinal ? "ordinal" : "cardinal", locale, (l) => new Intl.PluralRules(l, { type: ordinal ? "ordinal" : "cardinal" }));
}

export function numberFormat(locale: string, format?: string): Intl.NumberFormat {
  if (format === "integer") return cachedIntl("integer", locale, (l) => new Intl.NumberFormat(l, { maximumFractionDigits: 0 }));
  if (format === "percent") return cachedIntl("percent", locale, (l) => new Intl.NumberFormat(l, { style: "percent" }));
  return cachedIntl("number", locale, (l) => new Intl.NumberFormat(l));
}

export function mediumDateFormat(locale: string): Intl.DateTimeFormat {
  return cachedIntl("mediumDate", locale, (l) => new Intl.DateTimeFormat(l, { dateStyle: "medium" }));
}

// ---- formatting ----

export type MessageValues = Record<string, unknown>;
export type TagRenderer = (children: ReactNode) => ReactElement;
type Part = string | ReactElement | unknown;

function formatValue(value: unknown, format: string | undefined, locale: string): Part {
  if (value === undefined || value === null) return "";
  if (value instanceof Date) {
    return Number.isNaN(value.getTime()) ? "" : mediumDateFormat(locale).format(value);
  }
  if (typeof value === "number") return numberFormat(locale, format).format(value);
  return value;
}

function pluralBranch(node: Extract<MessageNode, { type: "plural" }>, values: MessageValues, locale: string) {
  const raw = values[node.name];
  const n = raw === undefined || raw === null ? 0 : Number(raw);
  const exact = node.options[`=${n}`];
  const shown = n - node.offset;
  if (exact) return { nodes: exact, shown };
  const category = pluralRules(locale, node.ordinal).select(shown);
  return { nodes: node.options[category] ?? node.options.other, shown };
}

function render(nodes: MessageNode[], values: MessageValues, locale: string, tags: Record<string, TagRenderer> | null, pound: number | null, out: Part[]) {
  for (const node of nodes) {
    switch (node.type) {
      case "text":
        out.push(node.value);
        break;
      case "pound":
        out.push(pound === null ? "#" : numberFormat(locale).format(pound));
        break;
      case "argument":
        out.push(formatValue(values[node.name], node.format, locale));
        break;
      case "plural": {
        const { nodes: branch, shown } = pluralBranch(node, values, locale);
        render(branch, values, locale, tags, shown, out);
        break;
      }
      case "select": {
        const raw = values[node.name];
        const key = raw === undefined || raw === null ? "other" : String(raw);
        render(node.options[key] ?? node.options.other, values, locale, tags, pound, out);
        break;
      }
      case "tag": {
        const inner: Part[] = [];
        render(node.children, values, locale, tags, pound, inner);
        const renderer = tags?.[node.name];
        if (renderer) out.push(renderer(createElement(Fragment, null, ...(merge(inner) as ReactNode[]))));
        else out.push(...inner);
        break;
      }
    }
  }
}

/** Joins adjacent strings so that the parts are text runs and elements. */
function merge(parts: Part[]): Part[] {
  const out: Part[] = [];
  for (const p of parts) {
    if (typeof p === "string") {
      if (p === "") continue;
      if (typeof out[out.length - 1] === "string") out[out.length - 1] += p;
      else out.push(p);
    } else out.push(p);
  }
  return out;
}

/** Formats a message to text; tags keep their content. Throws MessageSyntaxError for a malformed message. */
export function formatMessage(text: string, values: MessageValues = {}, locale = "en"): string {
  const out: Part[] = [];
  render(parseMessage(text), values, locale, null, null, out);
  return out.map((p) => (typeof p === "string" ? p : isValidElement(p) ? "" : String(p))).join("");
}

/** Formats a message to parts (strings and UI elements); each tag's content goes to its renderer. */
export function formatRichMessage(text: string, values: MessageValues = {}, tags: Record<string, TagRenderer> = {}, locale = "en"): (string | ReactElement)[] {
  const out: Part[] = [];
  render(parseMessage(text), values, locale, tags, null, out);
  const parts = merge(out.map((p) => (typeof p === "string" || isValidElement(p) ? p : String(p)))) as (string | ReactElement)[];
  // Keys let the parts stand in a list of children.
  return parts.map((p, i) => (typeof p === "string" || p.key !== null ? p : cloneElement(p, { key: i })));
}
