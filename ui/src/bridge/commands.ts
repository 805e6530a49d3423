// The typed command client: the one place that names the commands the pages call, their argument keys
// and their reply types. Every reply is read by its checking reader before a view sees it, so a reply
// of the wrong kind is a failed call with a clear text (as the core's own failures are), never a value
// of another shape deep in a view. The host's command table is the contract: `commands.test.ts` holds
// this client to it.
import { invoke, listen, windowLabel } from "./ipc";
import {
  readCaptureSupport, readConfig, readDirection, readDistribution, readFlag, readIconMap, readNothing, readSessionDetail,
  readComposited, readShellMode, readStatus, readText, readVersionOffer, readWidgetWindow, readWord, type ShellMode, type WidgetMode,
} from "./replies";

type Reader<R> = (reply: unknown, cmd: string) => R;

/** An argument: its key, and its type for the calling page. */
interface Param<T> {
  readonly key: string;
  readonly type?: T;
}
const param = <T>(key: string): Param<T> => ({ key });
type Values<P extends readonly Param<unknown>[]> = { [I in keyof P]: P[I] extends Param<infer T> ? T : never };

/** Every command of the client with its argument keys, in the order they are written. */
export const COMMANDS: Record<string, readonly string[]> = {};

/**
 * A command as a function of its arguments, in the order of `params`: it calls the core and reads the
 * reply. The promise rejects with an Error carrying the core's error text, or the reader's when the reply
 * is not of the command's kind; nothing throws synchronously.
 */
function command<R, P extends readonly Param<unknown>[]>(name: string, read: Reader<R>, ...params: P): (...values: Values<P>) => Promise<R> {
  COMMANDS[name] = params.map((p) => p.key);
  return (...values) => {
    const args: Record<string, unknown> = {};
    params.forEach((p, i) => (args[p.key] = values[i]));
    return invoke(name, args).then((reply) => read(reply, name));
  };
}

/** A reader whose null means "not this kind of reply": the call fails with "<cmd>: the reply holds no <what>". */
function refusing<R>(read: (reply: unknown) => R | null, what: string): Reader<R> {
  return (reply, cmd) => {
    const value = read(reply);
    if (value === null) throw new Error(`${cmd}: the reply holds no ${what}`);
    return value;
  };
}

const config = refusing(readConfig, "configuration");
const on = param<boolean>("on");

// ---- state and settings ----
export const getConfig = command("get_config", config);
export const getStatus = command("get_status", refusing(readStatus, "status"));
export const setTracking = command("set_tracking", config, on);
export const setPrivacy = command("set_privacy", config, param<boolean>("screenshots"), param<boolean>("ocr"));
export const setAutostart = command("set_autostart", config, on);
export const setChatProjectMatching = command("set_chat_project_matching", config, on);
// These answer the Config too, but no page reads it: only success counts.
export const pauseTracking = command("pause_tracking", readNothing, param<number | null>("minutes"));
export const stopSession = command("stop_session", readNothing);
export const startSession = command("start_session", readNothing);
export const unpair = command("unpair", readNothing);
export const dismissExtensionPrompt = command("dismiss_extension_prompt", readNothing);

// ---- the browser and the main window ----
export const startConnect = command("start_connect", readNothing);
export const openDashboard = command("open_dashboard", readNothing);
export const openExtensionPage = command("open_extension_page", readNothing);
export const showMainWindow = command("show_main_window", readNothing);

// ---- the widget's data and questions ----
/** A detail that is no object fails as "server", the core's word for a reply it could not read. */
export const sessionDetail = command(
  "session_detail",
  (reply) => {
    const detail = readSessionDetail(reply);
    if (detail === null) throw new Error("server");
    return detail;
  },
  param<number | null>("sinceMs"),
  param<string[]>("haveIcons"),
);
export const getAppIcons = command("get_app_icons", refusing(readIconMap, "icon map"));
export const correctActivity = command("correct_activity", readNothing, param<unknown>("body"));
export const answerProjectPrompt = command("answer_project_prompt", readWord, param<string>("id"), param<boolean>("accept"));

// ---- the widget's window ----
export const getWidgetMode = command("get_widget_mode", refusing(readWidgetWindow, "widget mode"));
export const setWidgetMode = command("set_widget_mode", readDirection, param<WidgetMode>("mode"));

// ---- capture setup and updates ----
export const captureSupport = command("capture_support", refusing(readCaptureSupport, "capture support"));
export const distribution = command("distribution", readDistribution);
export const checkUpdate = command("check_update", readVersionOffer);
export const updateRequired = command("update_required", readFlag);
export const installUpdate = command("install_update", readNothing);

// ---- reports ----
export const track = command("track", readNothing, param<string>("event"), param<Record<string, unknown>>("props"));
export const setUiLocale = command("set_ui_locale", readNothing, param<string>("locale"));
export const reportUiError = command("report_ui_error", readNothing, param<string>("message"), param<string | null>("stack"));

// ---- the framework's commands ----
export const appVersion = command("plugin:app|version", refusing(readText, "version"));
const dragWindow = command("plugin:window|start_dragging", readNothing, param<string>("label"));
const hideWindow = command("plugin:window|hide", readNothing, param<string>("label"));

/** The current window and the window operations the views use. */
export function getCurrentWindow() {
  const label = windowLabel();
  return { label, startDragging: () => dragWindow(label), hide: () => hideWindow(label) };
}

/** For calls made in the background (reports, telemetry, window operations): a failure is swallowed. */
export function quietly(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => {},
    () => {},
  );
}

// ---- events ----

/**
 * Follows the shell's "widget-mode" event; a payload of the wrong kind is dropped. The promise gives
 * the function that ends the subscription.
 */
export function onWidgetMode(handler: (mode: ShellMode) => void): Promise<() => void> {
  return listen("widget-mode", (payload) => {
    const mode = readShellMode(payload);
    if (mode !== null) handler(mode);
  });
}

/**
 * Follows the shell's "widget-composited" event: whether the screen shows the widget's transparency
 * (a compositing manager started or stopped). The promise gives the function that ends the subscription.
 */
export function onWidgetComposited(handler: (composited: boolean) => void): Promise<() => void> {
  return listen("widget-composited", (payload) => handler(readComposited(payload)));
}
