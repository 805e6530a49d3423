// The transport under the command client (`commands.ts`): the desktop shell injects
// `window.__KESTRUM_IPC__` into every page before any page script runs.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface KestrumBridge {
  readonly label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** The handler receives the event's payload (parsed JSON); the promise gives the unsubscribe function. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __KESTRUM_IPC__?: KestrumBridge;
  }
}

function bridge(): KestrumBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KESTRUM_IPC__;
}

/** Turns whatever a call rejected with into an Error whose message is the error text. */
export function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === "string") return new Error(reason);
  let text: string;
  try {
    text = JSON.stringify(reason) ?? String(reason);
  } catch {
    text = String(reason);
  }
  return new Error(text);
}

/** The text a view shows for a failed call: the error value as a string. */
export function errorText(reason: unknown): string {
  return toError(reason).message;
}

/**
 * Calls a core command with its named arguments (keys in lower camel case). Resolves with the answer as
 * parsed JSON; rejects with an Error carrying the core's error text. Never throws synchronously.
 */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error("the desktop bridge is not available"));
  try {
    return Promise.resolve(b.invoke(cmd, args)).catch((reason) => {
      throw toError(reason);
    });
  } catch (e) {
    return Promise.reject(toError(e));
  }
}

/** Subscribes to a core event; the promise gives the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(new Error("the desktop bridge is not available"));
  try {
    return Promise.resolve(b.listen(event, handler)).catch((reason) => {
      throw toError(reason);
    });
  } catch (e) {
    return Promise.reject(toError(e));
  }
}

/** The label of the current window, read synchronously ("" when the bridge is missing). */
export function windowLabel(): string {
  const label = bridge()?.label;
  return typeof label === "string" ? label : "";
}
