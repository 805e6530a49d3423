// The hooks the views share around their calls: the visibility-aware poll, and whether the view is
// still mounted (replies that arrive later are dropped).
import { useEffect, useRef, type MutableRefObject } from "react";

/** Whether the page is hidden (a minimised or covered window, a hidden widget). */
export const pageHidden = () => document.visibilityState === "hidden";

/**
 * Runs `poll` at once and then every `intervalMs` while the page is visible: when the page is hidden
 * the timer stops, and when it is shown again `poll` runs at once and the timer starts again (a page
 * that is already polling is left as it is). A change of `intervalMs`, of `poll` or of `restart`
 * starts over with an immediate poll; null polls nothing. Nothing runs after unmount.
 */
export function usePoll(poll: () => void, intervalMs: number | null, restart?: unknown): void {
  useEffect(() => {
    if (intervalMs === null) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const follow = () => {
      if (pageHidden()) stop();
      else if (timer === null) {
        poll();
        timer = setInterval(poll, intervalMs);
      }
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", follow);
    };
  }, [poll, intervalMs, restart]);
}

/** A reference that is true from mount to unmount. */
export function useMounted(): MutableRefObject<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
