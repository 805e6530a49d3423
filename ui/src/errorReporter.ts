// Sends what escapes the page's scripts to the core, scrubbed and capped per page load.

export interface UiErrorReport {
  message: string;
  stack: string | null;
  kind: "error" | "unhandledrejection";
}

export const UI_ERROR_REPORT_LIMIT = 5;
export const UI_ERROR_MESSAGE_MAX = 1000;
export const UI_ERROR_STACK_MAX = 4000;

const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
const MESSAGE_URL = /\b([a-z][a-z0-9+.-]*:\/\/[^\s/?#'"<>]+)[^\s'"<>)]*/gi;
const STACK_URL_QUERY = /(\b[a-z][a-z0-9+.-]*:\/\/[^\s?#'"<>]+)[?#][^\s:'"<>)]*/gi;

// A "user:password@" in a web address is dropped as well, so no credentials reach a crash report.
const URL_USERINFO = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#'"<>@]*@/gi;

export function scrubErrorMessage(text: string): string {
  return String(text)
    .replace(EMAIL, "[email]")
    .replace(URL_USERINFO, "$1")
    .replace(MESSAGE_URL, "$1/…")
    .slice(0, UI_ERROR_MESSAGE_MAX);
}

export function scrubErrorStack(text: string): string {
  return String(text)
    .replace(EMAIL, "[email]")
    .replace(URL_USERINFO, "$1")
    .replace(STACK_URL_QUERY, "$1")
    .slice(0, UI_ERROR_STACK_MAX);
}

function isError(value: unknown): value is Error {
  return value instanceof Error || Object.prototype.toString.call(value) === "[object Error]";
}

export function buildUiErrorReport(value: unknown, kind: UiErrorReport["kind"]): UiErrorReport {
  const error = isError(value) ? value : new Error(typeof value === "string" ? value : "Non-error thrown");
  const stack = typeof error.stack === "string" && error.stack !== "" ? scrubErrorStack(error.stack) : null;
  return { message: scrubErrorMessage(`${String(error.name)}: ${String(error.message)}`), stack, kind };
}

/** Reports the target's "error" and "unhandledrejection" events, at most five; gives the uninstaller. */
export function installUiErrorReporter(target: EventTarget, sink: (report: UiErrorReport) => void): () => void {
  let count = 0;
  const report = (value: unknown, kind: UiErrorReport["kind"]) => {
    if (count >= UI_ERROR_REPORT_LIMIT) return;
    count++;
    try {
      sink(buildUiErrorReport(value, kind));
    } catch {
      // a failing sink still counts
    }
  };
  const onError = (e: Event) => {
    const ev = e as ErrorEvent;
    report(ev.error !== undefined && ev.error !== null ? ev.error : ev.message, "error");
  };
  const onRejection = (e: Event) => report((e as PromiseRejectionEvent).reason, "unhandledrejection");
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
