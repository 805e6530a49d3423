// The entry module of both windows: the view is chosen by the window's label ("mini" is the widget,
// every other label the main window) and loaded on demand.
import { StrictMode, Suspense, lazy } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./styles/main-window.css";
import { quietly, reportUiError } from "./bridge/commands";
import { windowLabel } from "./bridge/ipc";
import { installUiErrorReporter } from "./errorReporter";
import { LocaleProvider } from "./i18n/translator";
import { ThemeSync } from "./theme";

// The shared interface of the view modules is this module's export.
export * from "./shared";

const isWidget = windowLabel() === "mini";

installUiErrorReporter(window, (report) => {
  void quietly(reportUiError(report.message, report.stack));
});

document.body.classList.add("kq", isWidget ? "mini-body" : "desk");

const View = isWidget ? lazy(() => import("./views/Mini")) : lazy(() => import("./views/App"));

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ThemeSync />
      <LocaleProvider>
        <Suspense fallback={null}>
          <View />
        </Suspense>
      </LocaleProvider>
    </StrictMode>,
  );
}
