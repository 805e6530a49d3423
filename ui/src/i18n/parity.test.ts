// Every locale carries the keys of English, and per key the same arguments, plural arguments and tags.
import { describe, expect, it } from "vitest";
import { parseMessage, type MessageNode } from "./message";
import { SUPPORTED_LOCALES } from "./negotiate";
import { LOCALE_TABLES, type MessageTree } from "./tables";

function flatten(tree: MessageTree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === "string") out.set(prefix + k, v);
    else for (const [kk, vv] of flatten(v, `${prefix}${k}.`)) out.set(kk, vv);
  }
  return out;
}

interface Shape {
  args: string[];
  plurals: string[];
  tags: string[];
  branches: string[];
}

function shape(text: string): Shape {
  const s = { args: new Set<string>(), plurals: new Set<string>(), tags: [] as string[], branches: new Set<string>() };
  const walk = (nodes: MessageNode[]) => {
    for (const n of nodes) {
      if (n.type === "argument") s.args.add(n.name);
      else if (n.type === "plural" || n.type === "select") {
        (n.type === "plural" ? s.plurals : s.args).add(n.name);
        for (const [sel, branch] of Object.entries(n.options)) {
          s.branches.add(`${n.name}:${sel}`);
          walk(branch);
        }
      } else if (n.type === "tag") {
        s.tags.push(n.name);
        walk(n.children);
      }
    }
  };
  walk(parseMessage(text));
  return { args: [...s.args].sort(), plurals: [...s.plurals].sort(), tags: s.tags.sort(), branches: [...s.branches].sort() };
}

const english = flatten(LOCALE_TABLES.en);

describe("interface texts", () => {
  // The documented 276 desktop keys and the Linux build's two: the stores of a Flatpak and a Snap install.
  it("English has the documented size: 278 desktop keys in 24 groups and 38 category keys", () => {
    const keys = [...english.keys()];
    expect(keys.filter((k) => k.startsWith("desktop."))).toHaveLength(278);
    expect(Object.keys(LOCALE_TABLES.en.desktop as MessageTree)).toHaveLength(24);
    expect(keys.filter((k) => k.startsWith("categories."))).toHaveLength(38);
  });

  describe.each(SUPPORTED_LOCALES.filter((l) => l !== "en"))("%s", (locale) => {
    const table = flatten(LOCALE_TABLES[locale]);

    it("has exactly the English keys", () => {
      expect([...table.keys()].sort()).toEqual([...english.keys()].sort());
    });

    it("has per key the English arguments, plural arguments and tags, and parses", () => {
      const wrong: string[] = [];
      for (const [key, en] of english) {
        const text = table.get(key);
        if (text === undefined) continue;
        const a = shape(en);
        const b = shape(text);
        const branchesOk =
          locale === "ja"
            ? b.branches.every((x) => x.endsWith(":other"))
            : JSON.stringify(a.branches) === JSON.stringify(b.branches);
        if (JSON.stringify([a.args, a.plurals, a.tags]) !== JSON.stringify([b.args, b.plurals, b.tags]) || !branchesOk) wrong.push(key);
      }
      expect(wrong).toEqual([]);
    });

    it("is translated, not a copy of English", () => {
      const same = [...english].filter(([k, v]) => table.get(k) === v && /[a-z]{4}/.test(v));
      // A few words are the same in both languages (names, "Start", "Design" …); most texts are not.
      expect(same.length).toBeLessThan(english.size / 10);
    });
  });

  it("uses the typographic characters, not ASCII stand-ins, in English", () => {
    expect([...english.values()].filter((v) => v.includes("...") || v.includes(" -- "))).toEqual([]);
  });
});
