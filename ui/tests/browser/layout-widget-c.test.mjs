// The layout check over the widget, part c: signed out, sign-in, ready, the extension prompt and the
// setup row, in the seven locales and both themes.
import { after, before } from "node:test";
import { browserFixture, test } from "./harness.mjs";
import { walkWidget } from "./layout-widget.mjs";

const fx = browserFixture(before, after);

test("every state fits in the seven locales and both themes", () => walkWidget(fx, "c"));
