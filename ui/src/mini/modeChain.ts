// The chain of mode requests: every mode change the widget asks for runs here, one step after the other,
// and each step works towards the latest target, so a burst of requests cannot leave the window and the
// view in different modes.
import type { WidgetMode } from "./types";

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
