// The shared interface that the view modules import (the entry module re-exports it, so it is part
// of the entry chunk): the command client (`core`) and its hooks, the translator hooks, the formats and the theme.
export * as core from "./bridge/commands";
export { errorText } from "./bridge/ipc";
export { usePoll, useMounted, pageHidden } from "./bridge/hooks";
export { useTranslator, useCoreLocale, englishDesktopTranslator, type Translator } from "./i18n/translator";
export { formatDuration, formatTimeOfDay, formatElapsedClock, formatDate } from "./formats";
export { applyTheme, type ResolvedTheme } from "./theme";
