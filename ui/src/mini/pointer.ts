// What the pointer and the window's focus do to the widget: dragging the window, the pill's collapse to
// the dot, and the panel's collapse when the window loses the focus.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { core } from "../shared";
import type { WidgetModes } from "./modeChain";

export const COLLAPSE_MS = 10000;
export const DRAG_THRESHOLD_SQ = 36;

export interface Drag {
  onPointerDown(e: React.PointerEvent): void;
  /** A drag started since the last pointer-down: the click that follows does nothing. */
  dragged(): boolean;
}

/**
 * A primary-button press that moves 6 px (while the button is held) asks the shell to drag the window;
 * a release, a cancel or a window blur forgets the press.
 */
export function useDrag(): Drag {
  const start = useRef<{ x: number; y: number } | null>(null);
  const dragged = useRef(false);
  const onPointerDown = useCallback((e: React.PointerEvent) => {
    if (e.button !== 0) return;
    start.current = { x: e.clientX, y: e.clientY };
    dragged.current = false;
  }, []);
  useEffect(() => {
    const move = (e: PointerEvent | MouseEvent) => {
      const s = start.current;
      if (!s || dragged.current) return;
      if ((e.buttons & 1) === 0) {
        start.current = null;
        return;
      }
      const dx = e.clientX - s.x;
      const dy = e.clientY - s.y;
      if (dx * dx + dy * dy >= DRAG_THRESHOLD_SQ) {
        dragged.current = true;
        start.current = null;
        void core.quietly(core.getCurrentWindow().startDragging());
      }
    };
    const forget = () => {
      start.current = null;
    };
    const ends = ["pointerup", "mouseup", "pointercancel"];
    document.addEventListener("pointermove", move);
    document.addEventListener("mousemove", move);
    for (const ev of ends) document.addEventListener(ev, forget);
    window.addEventListener("blur", forget);
    return () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("mousemove", move);
      for (const ev of ends) document.removeEventListener(ev, forget);
      window.removeEventListener("blur", forget);
    };
  }, []);
  return useMemo(() => ({ onPointerDown, dragged: () => dragged.current }), [onPointerDown]);
}

export interface PointerInside {
  enter(): void;
  leave(): void;
}

/**
 * The pill collapses to the dot 10 s after it opened or the pointer (or the focus) left it; while the
 * pointer is inside, the timer starts again when it fires.
 */
export function usePillCollapse(modes: WidgetModes): PointerInside {
  const { mode, request, shown } = modes;
  const inside = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const disarm = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const arm = useCallback(() => {
    disarm();
    timer.current = setTimeout(function fire() {
      if (inside.current) timer.current = setTimeout(fire, COLLAPSE_MS);
      else {
        timer.current = null;
        void request("dot");
      }
    }, COLLAPSE_MS);
  }, [disarm, request]);
  useEffect(() => {
    if (mode !== "pill") return;
    arm();
    return disarm;
  }, [mode, arm, disarm]);
  return {
    enter: () => {
      inside.current = true;
    },
    leave: () => {
      inside.current = false;
      if (shown() === "pill") arm();
    },
  };
}

/** In the panel, a blur of the window asks for the pill, unless the panel is still opening. */
export function usePanelBlur(modes: WidgetModes): void {
  const { request, shown, guarded } = modes;
  useEffect(() => {
    const blur = () => {
      if (shown() === "panel" && !guarded()) void request("pill");
    };
    window.addEventListener("blur", blur);
    return () => window.removeEventListener("blur", blur);
  }, [request, shown, guarded]);
}
