// The widget's modes as drawn: the dot, and the pill, which in the panel mode (also the shell's
// "activity") carries the panel below it (above it when the window opens upward). The failure alert
// takes the wave's place in the pill, and heads the panel in the panel mode.
import type { ReactNode } from "react";
import type { SessionSnapshot } from "../bridge/replies";
import { Dot, FailureAlert, PanelFailure, Pill } from "./chrome";
import type { Derived } from "./derive";
import type { WidgetModes } from "./modeChain";
import type { Drag, PointerInside } from "./pointer";

/** The widget's root classes: without a compositor ("flat") the page draws nothing translucent. */
const rootClass = (mode: string, composited: boolean, up = false) => `widget widget-${mode}${up ? " up" : ""}${composited ? "" : " flat"}`;

export function DotMode({ derived, aiActive, question, drag, request, composited }: { derived: Derived; aiActive: boolean; question: boolean; drag: Drag; request: WidgetModes["request"]; composited: boolean }) {
  return (
    <div className={rootClass("dot", composited)} data-view="mini" data-mode="dot">
      <Dot
        derived={derived}
        aiActive={aiActive}
        question={question}
        onPointerDown={drag.onPointerDown}
        onClick={() => {
          if (!drag.dragged()) void request("pill");
        }}
      />
    </div>
  );
}

export interface PillModeProps {
  modes: WidgetModes;
  drag: Drag;
  pointer: PointerInside;
  derived: Derived;
  session: SessionSnapshot | null;
  score: number | null;
  now: number;
  todaySec: number;
  sampleAt: number | null;
  failure: boolean;
  /** The pill form of the pending question, shown in the pill mode while no failure is. */
  question: ReactNode;
  /** The face of the pill leads to the panel's home page. */
  openHome: () => void;
  /** The panel (in the panel mode). */
  children?: ReactNode;
}

export function PillMode(p: PillModeProps) {
  const { modes, drag, pointer } = p;
  const { mode, up, request, latest } = modes;
  return (
    <div
      className={rootClass(mode, modes.composited, up)}
      data-view="mini"
      data-mode={mode}
      onPointerEnter={pointer.enter}
      onPointerLeave={pointer.leave}
      onFocus={pointer.enter}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) pointer.leave();
      }}
    >
      <div className="pill-wrap">
        <Pill
          derived={p.derived}
          session={p.session}
          score={p.score}
          now={p.now}
          todaySec={p.todaySec}
          sampleAt={p.sampleAt}
          open={mode === "panel"}
          onPointerDown={drag.onPointerDown}
          onMark={() => {
            if (!drag.dragged()) void request(latest() === "panel" ? "pill" : "dot");
          }}
          onFace={() => {
            if (drag.dragged()) return;
            p.openHome();
            void request(latest() === "panel" ? "pill" : "panel");
          }}
          alert={p.failure && mode === "pill" ? <FailureAlert /> : null}
          question={!p.failure && mode === "pill" ? p.question : null}
        />
      </div>
      {/* In the panel the alert heads the panel, on its side next to the pill. */}
      <PanelFailure.Provider value={p.failure}>{p.children}</PanelFailure.Provider>
    </div>
  );
}
