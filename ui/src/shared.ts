// The shared interface that the view modules import: the UI library, the command client, the
// translator hooks, the formats and the theme.
import * as React from "react";
export { React };
export { createElement } from "react";
export { invoke, invokeQuietly, listen, getCurrentWindow, appVersion, errorText, toError, windowLabel } from "./bridge/ipc";
export { usePoll } from "./bridge/poll";
export {
  useTranslator,
  useUiLocale,
  useCoreLocale,
  englishDesktopTranslator,
  makeTranslator,
  getCurrentLocale,
  type Translator,
} from "./i18n/translator";
export { formatDuration, formatTimeOfDay, formatElapsedClock, formatDate } from "./formats";
export { applyTheme, readThemeChoice, type ThemeChoice, type ResolvedTheme } from "./theme";
