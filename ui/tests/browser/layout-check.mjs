// The layout check of the browser suite: measures the rendered page and names every fault a user
// would see. `layoutProblems` runs inside the page (page.evaluate) and answers a list of texts:
//   - text that overflows the box it sits in, unless it is cut with an ellipsis and its full text
//     stays reachable through a title;
//   - an element outside the window (the page's own scroll reaches only down and right; a list box,
//     menu or alert must also stay inside every box that clips it);
//   - a scroll box that overflows sideways;
//   - a button label on more than two lines, or broken inside a word (Intl.Segmenter's words);
//   - text whose contrast against what is drawn behind it is below 4.5:1, from the computed colours
//     (opacity groups, translucent backgrounds and gradient stops; disabled controls and decoration
//     hidden from assistive technology are exempt); the strokes and fills of a labelled SVG graphic
//     ([role=img], a goal ring) below 3:1 against what is behind it;
//   - in the widget ([data-view=mini]), whose transparent window the desktop shell cuts to the dot,
//     the pill, the panel and its caret: anything drawn outside those pieces (it would be cut off and
//     let clicks through), and a shadow that reaches past the window's edge (cut into a hard line).

/**
 * Runs in the page. `options.scrolls`: the document may scroll down (the main window);
 * `options.layout` (default true): the layout checks; `options.contrast` (default true): contrast.
 */
export function layoutProblems(options) {
  const problems = [];
  const scrolls = options?.scrolls === true;
  const checkLayout = options?.layout !== false;
  const checkContrast = options?.contrast !== false;
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const slack = 1;
  const name = (el) => {
    let s = el.tagName.toLowerCase();
    if (el.id) s += "#" + el.id;
    if (typeof el.className === "string" && el.className.trim()) s += "." + el.className.trim().split(/\s+/).join(".");
    const parent = el.parentElement;
    if (parent && parent !== document.body) s = name(parent).split(" > ").slice(-2).join(" > ") + " > " + s;
    return s;
  };
  const short = (t) => (t.length > 40 ? t.slice(0, 39) + "…" : t);
  const style = (el) => getComputedStyle(el);
  const isScrollBox = (cs) => /(auto|scroll)/.test(cs.overflowX) || /(auto|scroll)/.test(cs.overflowY);
  const clips = (cs) => cs.overflowX !== "visible" || cs.overflowY !== "visible";
  const outOfFlow = (cs) => cs.position === "absolute" || cs.position === "fixed";

  /** Elements nobody sees: not rendered, hidden, transparent, or the 1 px screen-reader boxes. */
  const unseen = new Map();
  function hidden(el) {
    if (unseen.has(el)) return unseen.get(el);
    let result = false;
    const cs = style(el);
    if (cs.display === "none" || cs.visibility === "hidden" || cs.visibility === "collapse" || Number(cs.opacity) === 0) result = true;
    else if (cs.position === "absolute" && el.getBoundingClientRect().width <= 1 && clips(cs)) result = true;
    else if (el.parentElement?.matches("details:not([open])") && el.tagName !== "SUMMARY") result = true;
    else if (el.parentElement) result = hidden(el.parentElement);
    unseen.set(el, result);
    return result;
  }

  // ---- text ----
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const texts = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim()) continue;
    const el = n.parentElement;
    if (!el || hidden(el) || el.closest("script,style,svg")) continue;
    texts.push(n);
  }

  // The text's line boxes: glyph boxes, cut to the line height (tall fonts reach past tight lines).
  const rectOf = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const lh = parseFloat(style(node.parentElement).lineHeight);
    const list = [...range.getClientRects()]
      .filter((r) => r.width > 0 && r.height > 0)
      .map((r) => {
        if (!(lh > 0) || lh >= r.height) return r;
        const mid = (r.top + r.bottom) / 2;
        return { left: r.left, right: r.right, top: mid - lh / 2, bottom: mid + lh / 2, width: r.width, height: lh };
      });
    if (list.length === 0) return null;
    return {
      left: Math.min(...list.map((r) => r.left)),
      top: Math.min(...list.map((r) => r.top)),
      right: Math.max(...list.map((r) => r.right)),
      bottom: Math.max(...list.map((r) => r.bottom)),
      list,
    };
  };
  const paddingBox = (el) => {
    const r = el.getBoundingClientRect();
    const cs = style(el);
    const bl = parseFloat(cs.borderLeftWidth) || 0;
    const bt = parseFloat(cs.borderTopWidth) || 0;
    return { left: r.left + bl, top: r.top + bt, right: r.left + bl + el.clientWidth, bottom: r.top + bt + el.clientHeight };
  };
  const inside = (r, box) => r.left >= box.left - slack && r.right <= box.right + slack && r.top >= box.top - slack && r.bottom <= box.bottom + slack;
  const titled = (el, text) => {
    for (let a = el; a; a = a.parentElement) {
      const t = a.getAttribute("title");
      if (t && t.replace(/\s+/g, " ").includes(text)) return true;
    }
    return false;
  };

  for (const node of checkLayout ? texts : []) {
    const el = node.parentElement;
    const r = rectOf(node);
    if (!r) continue;
    const text = node.textContent.replace(/\s+/g, " ").trim();
    let ellipsis = null;
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const cs = style(a);
      if (cs.display.startsWith("inline") && cs.display !== "inline-block" && cs.display !== "inline-flex" && cs.display !== "inline-grid") continue;
      // What a scroll box holds past its edges is reached by scrolling (sideways overflow is below).
      if (isScrollBox(cs)) break;
      if (cs.textOverflow === "ellipsis" && clips(cs)) ellipsis = a;
      if (!inside(r, paddingBox(a))) {
        if (ellipsis) {
          const whole = ellipsis.textContent.replace(/\s+/g, " ").trim();
          if (!titled(ellipsis, whole)) problems.push(`text cut with an ellipsis and no title holds it whole: "${short(whole)}" in ${name(ellipsis)}`);
        } else problems.push(`text overflows its box: "${short(text)}" in ${name(a)}`);
        break;
      }
      if (outOfFlow(cs)) break;
    }
  }

  // ---- buttons: at most two lines, broken only between words ----
  const segmenter = new Intl.Segmenter(document.documentElement.lang || "en", { granularity: "word" });
  for (const button of checkLayout ? document.querySelectorAll("button, [role=button], a.kq-btn, a.kq-btn-ghost") : []) {
    if (hidden(button)) continue;
    const nodes = texts.filter((n) => button.contains(n) && !n.parentElement.closest(".sr-only"));
    for (const node of nodes) {
      const tops = [];
      const s = node.textContent;
      const starts = new Set([...segmenter.segment(s)].map((seg) => seg.index));
      let lastTop = null;
      for (let i = 0; i < s.length; i++) {
        if (/\s/.test(s[i])) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const cr = [...range.getClientRects()].find((x) => x.width > 0);
        if (!cr) continue;
        if (!tops.some((t) => Math.abs(t - cr.top) < cr.height / 2)) tops.push(cr.top);
        if (lastTop !== null && cr.top > lastTop + cr.height / 2) {
          let j = i;
          while (j > 0 && /\s/.test(s[j - 1])) j--;
          if (!starts.has(i) && !starts.has(j)) problems.push(`button label broken inside a word: "${short(s.slice(0, i).trim())}/${short(s.slice(i))}" in ${name(button)}`);
        }
        lastTop = cr.top;
      }
      if (tops.length > 2) problems.push(`button label on ${tops.length} lines: "${short(s.trim())}" in ${name(button)}`);
    }
  }

  // ---- elements outside the window ----
  const must = "[role=listbox],[role=menu],[role=alert],[role=dialog]";
  for (const el of checkLayout ? document.body.querySelectorAll("*") : []) {
    if (hidden(el) || el.closest("svg") && el.tagName !== "svg") continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    let scroller = null;
    let fullyShown = el.matches(must);
    for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      const cs = style(a);
      if (!clips(cs)) continue;
      const box = paddingBox(a);
      if (fullyShown) {
        if (!inside(r, box)) {
          problems.push(`${name(el)} is cut by ${name(a)} (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)})`);
          fullyShown = false;
        }
      } else if (isScrollBox(cs) && scroller === null) scroller = { el: a, box };
    }
    if (scroller) {
      // Reachable by scrolling only to the right and downwards.
      const { el: s, box } = scroller;
      if (r.left < box.left - s.scrollLeft - slack || r.top < box.top - s.scrollTop - slack) problems.push(`${name(el)} lies before the start of ${name(s)}`);
      continue;
    }
    const out = r.left < -slack || r.top < -slack || r.right > vw + slack || (!scrolls && r.bottom > vh + slack);
    if (out) problems.push(`${name(el)} lies outside the window (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)} in ${vw}×${vh})`);
  }
  const widget = document.querySelector("[data-view=mini]");
  const clipped = (el) => {
    for (let a = el.parentElement; a && a !== widget; a = a.parentElement) if (clips(style(a))) return true;
    return false;
  };
  if (checkLayout && widget) {
    // What a clipping box holds is drawn inside that box; a frame around pieces (the pill's wrap) draws nothing.
    const pieces = [...widget.querySelectorAll(".dot, .pill, .panel, .caret")].filter((p) => !hidden(p)).map((p) => p.getBoundingClientRect());
    for (const el of widget.querySelectorAll("*")) {
      if (hidden(el) || (el.closest("svg") && el.tagName !== "svg") || clipped(el) || el.querySelector(".dot, .pill, .panel")) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || pieces.some((p) => inside(r, p))) continue;
      problems.push(`${name(el)} is drawn outside the widget's dot, pill and panel (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)})`);
    }
    for (const el of [widget, ...widget.querySelectorAll("*")]) {
      if (hidden(el) || clipped(el)) continue;
      const r = el.getBoundingClientRect();
      // Computed shadows read "<colour> <x> <y> <blur> <spread> [inset]", comma-separated.
      for (const shadow of style(el).boxShadow.split(/,(?![^(]*\))/)) {
        if (shadow.trim() === "none" || /inset/.test(shadow)) continue;
        const [x, y, blur, spread] = [...shadow.replace(/rgba?\([^)]*\)/, "").matchAll(/-?[\d.]+px/g)].map((m) => parseFloat(m[0]));
        const reach = (blur || 0) + (spread || 0);
        const box = { left: r.left + x - reach, right: r.right + x + reach, top: r.top + y - reach, bottom: r.bottom + y + reach };
        if (!inside(box, { left: 0, top: 0, right: vw, bottom: vh })) problems.push(`the shadow of ${name(el)} is cut by the window's edge (${shadow.trim()})`);
      }
    }
  }
  for (const el of checkLayout ? document.body.querySelectorAll("*") : []) {
    if (hidden(el)) continue;
    const cs = style(el);
    if (isScrollBox(cs) && cs.overflowX !== "visible" && el.scrollWidth > el.clientWidth + slack) problems.push(`${name(el)} overflows sideways (${el.scrollWidth} in ${el.clientWidth})`);
  }
  const doc = document.scrollingElement;
  if (checkLayout && doc.scrollWidth > vw + slack) problems.push(`the page overflows sideways (${doc.scrollWidth} in ${vw})`);

  // ---- contrast ----
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (c, b) => ({ r: c.r * c.a + b.r * (1 - c.a), g: c.g * c.a + b.g * (1 - c.a), b: c.b * c.a + b.b * (1 - c.a), a: 1 });
  const mix = (x, y, o) => ({ r: x.r * o + y.r * (1 - o), g: x.g * o + y.g * (1 - o), b: x.b * o + y.b * (1 - o), a: 1 });
  const lum = (c) => {
    const f = (v) => {
      v /= 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const ratio = (x, y) => {
    const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };
  const hex = (c) => "#" + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  const dark = document.documentElement.getAttribute("data-theme") === "dark";
  const canvas = dark ? { r: 18, g: 18, b: 18, a: 1 } : { r: 255, g: 255, b: 255, a: 1 };
  // The lowest contrast of the colour `fg` painted at `el` against what is drawn behind it; null when a
  // picture lies behind it.
  const worstContrast = (el, fg) => {
    const chain = [];
    for (let a = el; a; a = a.parentElement) chain.unshift(a);
    // Each layer: its background colours (several for a gradient) and its group opacity.
    const layers = [];
    let unknown = false;
    for (const a of chain) {
      const s = style(a);
      const colours = [];
      const bg = parse(s.backgroundColor);
      if (s.backgroundImage && s.backgroundImage !== "none") {
        if (s.backgroundImage.includes("url(")) unknown = true;
        const stops = [...s.backgroundImage.matchAll(/rgba?\([^)]+\)/g)].map((m) => parse(m[0]));
        colours.push(...stops);
      }
      layers.push({ bg: bg ?? { r: 0, g: 0, b: 0, a: 0 }, stops: colours, opacity: Number(s.opacity) });
    }
    if (unknown) return null;
    const stopsAt = layers.findLastIndex((l) => l.stops.length > 0);
    const variants = stopsAt < 0 ? [null] : layers[stopsAt].stops;
    let worst = null;
    for (const v of variants) {
      const shade = (i, behind, withText) => {
        if (i === layers.length) return withText ? over(fg, behind) : behind;
        const l = layers[i];
        let local = over(l.bg, behind);
        if (i === stopsAt && v) local = over(v, local);
        return mix(shade(i + 1, local, withText), behind, l.opacity);
      };
      const text = shade(0, canvas, true);
      const back = shade(0, canvas, false);
      const k = ratio(text, back);
      if (worst === null || k < worst.k) worst = { k, text, back };
    }
    return worst;
  };
  const seen = new Set();
  for (const node of checkContrast ? texts : []) {
    const el = node.parentElement;
    if (seen.has(el)) continue;
    seen.add(el);
    // Inactive controls and decoration hidden from assistive technology (a monogram beside its name,
    // the all-set check mark) carry no contrast requirement.
    if (el.closest("button:disabled, [aria-disabled=true], input:disabled, [aria-hidden=true]")) continue;
    const fg = parse(style(el).color);
    if (!fg || fg.a === 0) continue;
    const worst = worstContrast(el, fg);
    if (worst && worst.k < 4.5 - 1e-6) {
      const sample = short(el.textContent.replace(/\s+/g, " ").trim());
      problems.push(`contrast ${worst.k.toFixed(2)}:1 of "${sample}" (${hex(worst.text)} on ${hex(worst.back)}) in ${name(el)}`);
    }
  }
  // A graphic that carries meaning: each shape's stroke and fill against what is behind the graphic, 3:1.
  const shapes = "circle, ellipse, line, path, polygon, polyline, rect";
  for (const el of checkContrast ? document.querySelectorAll(`[role=img] svg :is(${shapes})`) : []) {
    if (hidden(el) || el.closest("[aria-hidden=true]")) continue;
    const cs = style(el);
    for (const [what, paint, width] of [["stroke", cs.stroke, parseFloat(cs.strokeWidth)], ["fill", cs.fill, 1]]) {
      const colour = parse(paint);
      if (!colour || colour.a === 0 || !(width > 0)) continue;
      const worst = worstContrast(el, { ...colour, a: colour.a * Number(cs[`${what}Opacity`] ?? 1) });
      if (worst && worst.k < 3 - 1e-6) {
        const graphic = el.closest("[role=img]");
        problems.push(`graphic contrast ${worst.k.toFixed(2)}:1 of the ${what} of ${el.tagName} (${hex(worst.text)} on ${hex(worst.back)}) in ${name(graphic)} "${short(graphic.getAttribute("aria-label") ?? "")}"`);
      }
    }
  }
  return problems;
}

// ---- the walk (runs in the test) ----

import assert from "node:assert/strict";
import { fastForward, reloadStill } from "./harness.mjs";

export const LOCALES = ["en", "de", "fr", "es", "pt-BR", "ja", "nl"];
export const THEMES = ["light", "dark"];

/** Init script: replies named in the page's query string replace the fake bridge's before the page runs. */
export function queryReplies() {
  const q = new URLSearchParams(location.search).get("replies");
  if (!q) return;
  const replies = JSON.parse(q);
  for (const cmd of Object.keys(replies)) window.__kestrumFake.setReply(cmd, replies[cmd]);
}

/** Loads the page again with `replies`, its clock standing still: one page serves every state. */
export async function reload(page, base, replies) {
  await reloadStill(page, `${base}/index.html?replies=${encodeURIComponent(JSON.stringify(replies))}`);
}

/** Locales whose screenshots the walk writes (KESTRUM_UI_LAYOUT_SHOTS: "all" or a comma list). */
export function shotLocales() {
  const v = process.env.KESTRUM_UI_LAYOUT_SHOTS ?? "";
  return v === "all" ? new Set(LOCALES) : new Set(v.split(",").map((s) => s.trim()).filter(Boolean));
}

/**
 * Measures the state the page shows in every locale and theme. The locale arrives as the core's
 * choice in the status (`status` plus `locale`), taken by the next status poll (`pollMs` of the clock,
 * 5 s for the widget's dot);
 * the theme changes as when the other window changes it. Layout is measured in the light theme, contrast in both.
 * Answers the problems, each prefixed with where it was seen.
 */
export async function measureState(page, { where, status, pollMs, scrolls = false, shot = null, before = null }) {
  const problems = [];
  let theme = (await page.evaluate(() => document.documentElement.getAttribute("data-theme"))) ?? "light";
  for (const locale of LOCALES) {
    const wait = await page.evaluate((s) => {
      window.__kestrumFake.setReply("get_status", s);
      return document.querySelector("[data-view=mini][data-mode=dot]") ? 5000 : null;
    }, { ...status, locale });
    if (before) await before(page);
    // One jump: the poll (and each other timer due on the way) runs once.
    await fastForward(page, wait ?? pollMs);
    // The status reply is taken in a task of its own: wait for the page's language to change.
    await page.evaluate(
      (l) =>
        new Promise((resolve) => {
          if (document.documentElement.lang === l) return resolve();
          const watch = new MutationObserver(() => {
            if (document.documentElement.lang !== l) return;
            watch.disconnect();
            resolve();
          });
          watch.observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
        }),
      locale,
    );
    const order = theme === "light" ? THEMES : [...THEMES].reverse();
    for (const th of order) {
      if (th !== theme) {
        // As when the other window changes the theme: the page follows the storage event at once.
        const shown = await page.evaluate((t) => {
          window.dispatchEvent(new StorageEvent("storage", { key: "kestrum-theme", newValue: t, storageArea: localStorage }));
          return document.documentElement.getAttribute("data-theme");
        }, th);
        assert.equal(shown, th);
        theme = th;
      }
      const found = await page.evaluate(layoutProblems, { scrolls, layout: th === "light", contrast: true });
      problems.push(...found.map((p) => `${where} ${locale} ${th}: ${p}`));
      if (shot) await shot(locale, th);
    }
  }
  return problems;
}

/** Folds the same problem seen in several locales or themes into one line (the first text it named). */
export function summarize(problems) {
  const byText = new Map();
  for (const p of problems) {
    const m = /^(\S+ \S+) (\S+) (\S+): (.*)$/.exec(p);
    if (!m) {
      byText.set(p, { line: p, where: [] });
      continue;
    }
    const key = `${m[1]}: ${m[4].replace(/"[^"]*"/g, "…").replace(/\(\d+,\d+ [^)]*\)/g, "")}`;
    if (!byText.has(key)) byText.set(key, { line: `${m[1]}: ${m[4]}`, where: [] });
    byText.get(key).where.push(`${m[2]}/${m[3]}`);
  }
  return [...byText.values()].map(({ line, where }) => (where.length ? `${line} [${where.join(" ")}]` : line));
}
