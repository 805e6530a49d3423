// The daily-goal ring: a track circle and an arc from the top, clockwise, for the share reached.
import { useInsertionEffect, type ReactNode } from "react";

const RING_STYLE_KEY = "kq-ring";
const RING_CSS = `.kq-ring{position:relative;display:inline-block}
.kq-ring>svg{display:block;transform:rotate(-90deg)}
.kq-ring-center{position:absolute;inset:0;display:grid;place-items:center}
.kq-ring-arc{animation:kq-ring-draw .9s cubic-bezier(.2,.8,.2,1);transition:stroke .3s}
@keyframes kq-ring-draw{from{stroke-dasharray:0 999}}
@media (prefers-reduced-motion: reduce){.kq-ring-arc{animation:none;transition:none}}`;

/** Puts the ring's style sheet into the document once. */
function ensureRingStyle(): void {
  if (typeof document === "undefined" || document.querySelector(`style[data-kq-style="${RING_STYLE_KEY}"]`)) return;
  const style = document.createElement("style");
  style.setAttribute("data-kq-style", RING_STYLE_KEY);
  style.textContent = RING_CSS;
  document.head.appendChild(style);
}

export interface GoalRingProps {
  pct: number;
  near: boolean;
  done: boolean;
  size: number;
  stroke: number;
  label: string;
  children?: ReactNode;
  className?: string;
}

export function GoalRing({ pct, near, done, size, stroke, label, children, className }: GoalRingProps) {
  useInsertionEffect(ensureRingStyle, []);
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  const a = (Math.min(100, Math.max(0, Number.isFinite(pct) ? pct : 0)) / 100) * c;
  return (
    <div
      className={className ? `kq-ring ${className}` : "kq-ring"}
      role="img"
      aria-label={label}
      data-near={near ? "" : undefined}
      data-done={done ? "" : undefined}
      style={{ width: size, height: size, flex: "none" }}
    >
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`}>
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--track)" strokeWidth={stroke} />
        {a > 0 && (
          <circle
            className="kq-ring-arc"
            cx={size / 2}
            cy={size / 2}
            r={r}
            fill="none"
            stroke={near || done ? "var(--green)" : "var(--ink)"}
            strokeWidth={stroke}
            strokeLinecap="round"
            strokeDasharray={`${a} ${c}`}
          />
        )}
      </svg>
      <div className="kq-ring-center" aria-hidden="true">
        {children}
      </div>
    </div>
  );
}
