import { useEffect, useState } from "react";
import { invoke } from "./ipc";

/**
 * Calls `cmd` at once and then every `intervalMs` (null: not at all) and gives the last answer.
 * Background convention: a failed call is swallowed and the last answer stays; an answer that arrives
 * after a newer one (a late or out-of-order reply) is dropped; nothing arrives after unmount.
 */
export function usePoll<T>(cmd: string, intervalMs: number | null, args: Record<string, unknown> = {}): T | undefined {
  const [value, setValue] = useState<T | undefined>(undefined);
  const argsKey = JSON.stringify(args);
  useEffect(() => {
    if (intervalMs === null) return;
    let live = true;
    let sent = 0;
    let applied = 0;
    const parsedArgs = JSON.parse(argsKey) as Record<string, unknown>;
    const tick = () => {
      const seq = ++sent;
      invoke<T>(cmd, parsedArgs).then(
        (answer) => {
          if (!live || seq < applied) return;
          applied = seq;
          setValue(answer);
        },
        () => {},
      );
    };
    tick();
    const timer = setInterval(tick, intervalMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [cmd, intervalMs, argsKey]);
  return value;
}
