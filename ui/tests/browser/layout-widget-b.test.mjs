// The layout check over the widget, part b: the questions, paused and stopped sessions, the failure alert, sign-in, ready, the extension prompt, the upward panel and the setup row, in the seven locales and both themes.
import { after, before, test } from "node:test";
import { browserFixture } from "./harness.mjs";
import { WIDGET_SCENARIOS, walkWidget } from "./layout-widget.mjs";

const fx = browserFixture(before, after);

test("every state fits in the seven locales and both themes", () => walkWidget(fx, WIDGET_SCENARIOS.filter((s) => s.name !== "tracking")));
