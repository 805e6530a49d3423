// @ts-check
// The dev page's state switch (`npm run dev` only, never in the built pages): a small box in the
// bottom corner that picks the scenario, the widget's starting mode and the window, by reloading the
// page with new URL parameters, and lists the calls the fake bridge refused.
import { DEFAULT_SCENARIO, SCENARIOS } from "./scenarios.js";

const STYLE = `
:host { all: initial; position: fixed; right: 8px; bottom: 8px; z-index: 2147483647; font: 12px/1.4 system-ui, sans-serif; }
details { background: #1c1c1ee6; color: #f4f4f2; border-radius: 8px; padding: 4px 8px; max-width: 320px; box-shadow: 0 2px 8px #0006; }
summary { cursor: pointer; user-select: none; }
label { display: grid; gap: 2px; margin-top: 6px; }
select { font: inherit; max-width: 300px; }
a { color: #9fc1ff; margin-right: 10px; }
.bad { color: #ff8f7a; font-weight: 600; }
ul { margin: 4px 0 0; padding-left: 16px; max-height: 120px; overflow: auto; }
`;

/**
 * @param {import("../bridge/fake-bridge.js").FakeBridge} fake
 * @param {{ label: string, state: string | null, mode: string | null }} current
 */
export function mountDevSwitch(fake, current) {
  const host = document.createElement("div");
  host.setAttribute("data-dev-switch", "");
  const root = host.attachShadow({ mode: "open" });
  const style = document.createElement("style");
  style.textContent = STYLE;
  const box = document.createElement("details");
  const summary = document.createElement("summary");
  box.append(summary);
  root.append(style, box);

  /** @param {Record<string, string | null>} changes */
  const go = (changes) => {
    const params = new URLSearchParams(window.location.search);
    for (const [k, v] of Object.entries(changes)) {
      if (v === null || v === "") params.delete(k);
      else params.set(k, v);
    }
    window.location.search = params.toString();
  };
  /** @param {string} text @param {[string, string][]} options @param {string} value @param {(v: string) => void} onPick */
  const select = (text, options, value, onPick) => {
    const label = document.createElement("label");
    const sel = document.createElement("select");
    for (const [v, t] of options) sel.append(new Option(t, v, false, v === value));
    sel.addEventListener("change", () => onPick(sel.value));
    label.append(text, sel);
    box.append(label);
  };

  const widget = current.label === "mini";
  const windows = document.createElement("div");
  for (const [l, text] of [["main", "main window"], ["mini", "widget"]]) {
    const a = document.createElement("a");
    const params = new URLSearchParams(window.location.search);
    params.set("label", l);
    if (l === "main") params.delete("mode");
    a.href = "?" + params.toString();
    a.textContent = (l === current.label ? "● " : "") + text;
    windows.append(a);
  }
  box.append(windows);
  select(
    "State",
    Object.entries(SCENARIOS).map(([name, s]) => [name, `${name}: ${s.title}`]),
    current.state ?? "",
    (v) => go({ state: v === DEFAULT_SCENARIO ? null : v }),
  );
  if (widget) {
    select("Widget starts as", [["", "the fake's default (pill)"], ["dot", "dot"], ["pill", "pill"], ["panel", "panel"]], current.mode ?? "", (v) => go({ mode: v }));
  }
  const refused = document.createElement("div");
  box.append(refused);

  const draw = () => {
    const n = fake.refusals.length;
    summary.textContent = `dev: ${widget ? "widget" : "main"} · ${current.state ?? "unknown state"}`;
    if (n > 0) {
      const bad = document.createElement("span");
      bad.className = "bad";
      bad.textContent = ` · ${n} refused`;
      summary.append(bad);
    }
    refused.replaceChildren();
    if (n === 0) return;
    const list = document.createElement("ul");
    for (const r of fake.refusals) {
      const item = document.createElement("li");
      item.textContent = r.message;
      list.append(item);
    }
    refused.append(list);
  };
  const report = fake.onRefusal;
  fake.onRefusal = (r) => {
    report?.(r);
    draw();
  };
  draw();
  document.body.append(host);
}
