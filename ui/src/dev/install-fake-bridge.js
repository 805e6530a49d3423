// Development only (`npm run dev`): the page runs against the fake desktop bridge. Open
// http://127.0.0.1:1420/?label=mini for the widget, any other label (or none) for the main window.
import { installFakeBridge } from "../bridge/fake-bridge.js";

const params = new URLSearchParams(window.location.search);
installFakeBridge(window, { label: params.get("label") ?? "main" });
