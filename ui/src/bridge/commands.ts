// The typed command client: the one place that names the commands the pages call, their argument keys
// and their reply types. Every reply is read by its checking reader before a view sees it, so a reply
// of the wrong kind is a failed call with a clear text (as the core's own failures are), never a value
// of another shape deep in a view. The host's command table is the contract: `commands.test.ts` holds
// this table to it.
import { invoke, listen, windowLabel } from "./ipc";
import {
  readCaptureSupport, readConfig, readDirection, readDistribution, readFlag, readIconMap, readNothing, readSessionDetail,
  readShellMode, readStatus, readText, readVersionOffer, readWord, type WidgetMode,
} from "./replies";

/** An argument's type, named once beside its key. */
interface Arg<T> {
  readonly type?: T;
}
const arg = <T>(): Arg<T> => ({});

type Shape = Record<string, Arg<unknown>>;
type ArgsOfShape<S extends Shape> = { [K in keyof S]: S[K] extends Arg<infer T> ? T : never };
type Reader<R> = (reply: unknown, cmd: string) => R;

interface Command<S extends Shape, R> {
  /** The argument keys, in the order they are written. */
  readonly keys: readonly string[];
  readonly read: Reader<R>;
  readonly _args?: S;
}

function command<R, S extends Shape = {}>(read: Reader<R>, shape?: S): Command<S, R> {
  return { keys: Object.keys(shape ?? {}), read };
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
const on = { on: arg<boolean>() };

export const COMMANDS = {
  get_config: command(config),
  get_status: command(refusing(readStatus, "status")),
  set_tracking: command(config, on),
  set_privacy: command(config, { screenshots: arg<boolean>(), ocr: arg<boolean>() }),
  set_autostart: command(config, on),
  set_chat_project_matching: command(config, on),
  // These answer the Config too, but no page reads it: only success counts.
  pause_tracking: command(readNothing, { minutes: arg<number | null>() }),
  stop_session: command(readNothing),
  start_session: command(readNothing),
  unpair: command(readNothing),
  dismiss_extension_prompt: command(readNothing),
  start_connect: command(readNothing),
  open_dashboard: command(readNothing),
  open_extension_page: command(readNothing),
  show_main_window: command(readNothing),
  // The widget reads a detail that is no object as the core's word for a reply it could not read.
  session_detail: command(
    (reply) => {
      const detail = readSessionDetail(reply);
      if (detail === null) throw new Error("server");
      return detail;
    },
    { sinceMs: arg<number | null>(), haveIcons: arg<string[]>() },
  ),
  get_app_icons: command(refusing(readIconMap, "icon map")),
  correct_activity: command(readNothing, { body: arg<unknown>() }),
  answer_project_prompt: command(readWord, { id: arg<string>(), accept: arg<boolean>() }),
  get_widget_mode: command(refusing(readShellMode, "widget mode")),
  set_widget_mode: command(readDirection, { mode: arg<WidgetMode>() }),
  track: command(readNothing, { event: arg<string>(), props: arg<Record<string, unknown>>() }),
  capture_support: command(refusing(readCaptureSupport, "capture support")),
  distribution: command(readDistribution),
  check_update: command(readVersionOffer),
  update_required: command(readFlag),
  install_update: command(readNothing),
  set_ui_locale: command(readNothing, { locale: arg<string>() }),
  report_ui_error: command(readNothing, { message: arg<string>(), stack: arg<string | null>() }),
  "plugin:app|version": command(refusing(readText, "version")),
  "plugin:window|start_dragging": command(readNothing, { label: arg<string>() }),
  "plugin:window|hide": command(readNothing, { label: arg<string>() }),
} as const;

export type CommandName = keyof typeof COMMANDS;
type ShapeOf<C extends CommandName> = (typeof COMMANDS)[C] extends Command<infer S, unknown> ? S : never;
export type ArgsOf<C extends CommandName> = ArgsOfShape<ShapeOf<C>>;
export type ReplyOf<C extends CommandName> = (typeof COMMANDS)[C] extends Command<Shape, infer R> ? R : never;
/** The argument record of a call; left out for a command without arguments. */
export type CommandArgs<C extends CommandName> = keyof ShapeOf<C> extends never ? [] : [args: ArgsOf<C>];

/**
 * Calls a command of the core and reads its reply. Rejects with an Error carrying the core's error
 * text, or the reader's when the reply is not of the command's kind; never throws synchronously.
 */
export function call<C extends CommandName>(cmd: C, ...args: CommandArgs<C>): Promise<ReplyOf<C>> {
  const spec = COMMANDS[cmd] as Command<Shape, ReplyOf<C>>;
  return invoke(cmd, (args[0] ?? {}) as Record<string, unknown>).then((reply) => spec.read(reply, cmd));
}

/** A call made in the background (reports, telemetry, window operations): a failure is swallowed. */
export function callQuietly<C extends CommandName>(cmd: C, ...args: CommandArgs<C>): Promise<void> {
  return call(cmd, ...args).then(
    () => {},
    () => {},
  );
}

// ---- events ----

export const EVENTS = {
  "widget-mode": readShellMode,
} as const;

export type EventName = keyof typeof EVENTS;
export type PayloadOf<E extends EventName> = NonNullable<ReturnType<(typeof EVENTS)[E]>>;

/**
 * Subscribes to a core event; the handler gets each payload through the event's reader, and a payload
 * of the wrong kind is dropped. The promise gives the function that ends the subscription.
 */
export function subscribe<E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void): Promise<() => void> {
  return listen(event, (payload) => {
    const read = EVENTS[event](payload) as PayloadOf<E> | null;
    if (read !== null) handler(read);
  });
}

// ---- the current window ----

/** The current window and the window operations the views use. */
export function getCurrentWindow() {
  const label = windowLabel();
  return {
    label,
    startDragging: () => call("plugin:window|start_dragging", { label }),
    hide: () => call("plugin:window|hide", { label }),
  };
}
