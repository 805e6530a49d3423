// @ts-check
// Development only (`npm run dev`): the page runs against the fake desktop bridge, checked against the
// host's command table. http://127.0.0.1:1420/?label=mini is the widget, any other label (or none)
// the main window; `state=<scenario>` picks the agent's state and, for the widget, `mode=dot|pill|panel`
// (`up=1`: the panel opens upward) the mode it starts in. The switch in the corner sets the same.
import table from "virtual:kestrum-command-table";
import { installFakeBridge } from "../bridge/fake-bridge.js";
import { applyScenario, DEFAULT_SCENARIO, SCENARIOS } from "./scenarios.js";
import { mountDevSwitch } from "./switch.js";

const params = new URLSearchParams(window.location.search);
const label = params.get("label") ?? "main";
const fake = installFakeBridge(window, { label, table });

const state = params.get("state") ?? DEFAULT_SCENARIO;
const known = applyScenario(fake, state);
if (!known) console.error(`fake bridge: no scenario "${state}"; the known ones: ${Object.keys(SCENARIOS).join(", ")}`);
const mode = params.get("mode");
if (label === "mini" && mode !== null) fake.setReply("get_widget_mode", { mode, up: params.get("up") === "1" });

fake.onRefusal = (r) => console.error(`fake bridge refused ${r.cmd} ${JSON.stringify(r.args)}: ${r.message}`);
mountDevSwitch(fake, { label, state: known ? state : null, mode });
