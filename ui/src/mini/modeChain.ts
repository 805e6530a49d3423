// The widget's modes in one place: the chain of mode requests (every mode change the widget asks for runs
// here, one step after the other, and each step works towards the latest target, so a burst of requests
// cannot leave the window and the view in different modes), the window sizing it asks the shell for, and
// the modes the shell applies itself (at start-up and through its "widget-mode" event), and whether the
// screen shows the window's transparency.
import { useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { core } from "../shared";
import type { WidgetMode } from "../bridge/replies";

export const OPENING_GUARD_MS = 800;
/** Longest wait for the animation frame before the window shrinks (a hidden page gets no frames). */
export const FRAME_WAIT_MS = 100;

export interface ChainHost {
  /** The mode the view shows now. */
  shown(): WidgetMode;
  /** Renders `mode` synchronously (the panel leaves the page before the window shrinks). */
  renderNow(mode: WidgetMode): void;
  nextFrame(): Promise<void>;
  /** Asks the desktop shell to size and place the window; answers "up" or "down". */
  setWindowMode(mode: WidgetMode): Promise<unknown>;
  /** Shows `mode` with the panel direction `up`; opening the panel also shows the home page. */
  commit(mode: WidgetMode, up: boolean): void;
}

const MODES: readonly string[] = ["dot", "pill", "panel"];

/** A mode name from the desktop shell: one of the three, else "panel". */
export function viewMode(name: unknown): WidgetMode {
  return typeof name === "string" && MODES.includes(name) ? (name as WidgetMode) : "panel";
}

export class ModeChain {
  latest: WidgetMode;
  /** Set while the panel is being opened and 800 ms after: a window blur does not collapse it then. */
  guard = false;
  private chain: Promise<void> = Promise.resolve();
  private pending = 0;
  private guardTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly host: ChainHost;

  constructor(host: ChainHost, initial: WidgetMode = "dot") {
    this.host = host;
    this.latest = initial;
  }

  request(target: WidgetMode): Promise<void> {
    this.latest = target;
    this.pending += 1;
    const step = this.chain.then(() => this.step()).finally(() => {
      this.pending -= 1;
    });
    this.chain = step.catch(() => {});
    return step;
  }

  /**
   * A mode the desktop shell has already applied to the window: shown without a command or guard.
   * The shell also emits the event for this view's own requests; while steps are queued or running such
   * an echo is left to them, so it cannot turn a later request of a burst back to an earlier target.
   */
  apply(name: unknown, up: unknown): void {
    if (this.pending > 0) return;
    const mode = viewMode(name);
    this.latest = mode;
    this.host.commit(mode, up === true);
  }

  dispose(): void {
    if (this.guardTimer !== null) clearTimeout(this.guardTimer);
    this.guardTimer = null;
  }

  private async step(): Promise<void> {
    const m = this.latest;
    if (this.host.shown() === "panel" && m !== "panel") {
      this.host.renderNow(m);
      await this.host.nextFrame();
    }
    // A timer left by an earlier opening must not end this step's guard.
    if (this.guardTimer !== null) clearTimeout(this.guardTimer);
    this.guardTimer = null;
    this.guard = m === "panel";
    let answer: unknown;
    try {
      answer = await this.host.setWindowMode(m);
    } catch {
      answer = "down";
    }
    this.host.commit(m, answer === "up");
    if (m === "panel") {
      this.guardTimer = setTimeout(() => {
        this.guardTimer = null;
        this.guard = false;
      }, OPENING_GUARD_MS);
    }
  }
}

/** One animation frame, or FRAME_WAIT_MS when no frame comes. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

export interface WidgetModes {
  /** The mode shown. */
  mode: WidgetMode;
  /** The panel opens upward (drawn above the pill). */
  up: boolean;
  /**
   * The screen shows the window's transparency (a compositing manager runs). Without it the shell cuts the
   * window to the dot, pill and panel, and the page draws nothing translucent around or across them.
   */
  composited: boolean;
  /** The mode shown at this moment, also between renders. */
  shown(): WidgetMode;
  /** Asks for a mode: the shell sizes the window, then the view shows it. */
  request(mode: WidgetMode): Promise<void>;
  /** The mode last asked for (by the view or by the shell). */
  latest(): WidgetMode;
  /** The panel's opening guard (a window blur does not collapse it). */
  guarded(): boolean;
}

/**
 * The widget's mode: starts in "dot", then follows the shell's mode at start-up and its "widget-mode"
 * events; `onPanel` runs whenever the panel is shown (it opens on the home page).
 */
export function useWidgetModes(onPanel: () => void): WidgetModes {
  const [mode, setMode] = useState<WidgetMode>("dot");
  const [up, setUp] = useState(false);
  const [composited, setComposited] = useState(true);
  const shown = useRef<WidgetMode>("dot");
  shown.current = mode;
  const panelShown = useRef(onPanel);
  panelShown.current = onPanel;

  const chain = useMemo(
    () =>
      new ModeChain({
        shown: () => shown.current,
        renderNow: (m) => {
          shown.current = m;
          flushSync(() => setMode(m));
        },
        nextFrame,
        setWindowMode: core.setWidgetMode,
        commit: (m, u) => {
          shown.current = m;
          setUp(u);
          setMode(m);
          if (m === "panel") panelShown.current();
        },
      }),
    [],
  );
  useEffect(() => () => chain.dispose(), [chain]);

  // Start-up: the shell's mode (unless the dot) and the screen's transparency, then its "widget-mode"
  // and "widget-composited" events.
  useEffect(() => {
    let live = true;
    const unlisten: (() => void)[] = [];
    const keep = (off: () => void) => {
      if (live) unlisten.push(off);
      else off();
    };
    core.getWidgetMode().then(
      (reply) => {
        if (!live) return;
        setComposited(reply.composited);
        if (reply.mode !== null && reply.mode !== "dot") chain.apply(reply.mode, reply.up);
      },
      () => {},
    );
    core.onWidgetMode((payload) => {
      if (live && payload.mode !== null) chain.apply(payload.mode, payload.up);
    }).then(keep, () => {});
    core.onWidgetComposited((c) => {
      if (live) setComposited(c);
    }).then(keep, () => {});
    return () => {
      live = false;
      for (const off of unlisten) off();
    };
  }, [chain]);

  // The operations stay the same functions for the view's life.
  const ops = useMemo(
    () => ({
      shown: () => shown.current,
      request: (m: WidgetMode) => chain.request(m),
      latest: () => chain.latest,
      guarded: () => chain.guard,
    }),
    [chain],
  );
  return { mode, up, composited, ...ops };
}
