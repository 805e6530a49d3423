// The daily-goal ring: a track circle and an arc from the top, clockwise, for the share reached.
import { useInsertionEffect, useLayoutEffect, useRef, type ReactNode } from "react";

const RING_STYLE_KEY = "kq-ring";
const RING_CSS = `.kq-ring{position:relative;display:inline-block}
.kq-ring>svg{display:block;transform:rotate(-90deg)}
.kq-ring-center{position:absolute;display:grid;place-items:center}
.kq-ring-fit{display:inline-block;white-space:nowrap}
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

/**
 * Shrinks (zooms) the centre text until its line fits the ring's inner circle (diameter `inner`):
 * a line of height h has room for 2·√(r² − (h/2)²) at the centre.
 */
function fitInCircle(el: HTMLElement, inner: number): void {
  el.style.zoom = "";
  const width = el.scrollWidth;
  const r = inner / 2;
  const half = el.offsetHeight / 2;
  const room = 2 * Math.sqrt(Math.max(0, r * r - half * half));
  if (width > room && width > 0) el.style.zoom = String(room / width);
}

export function GoalRing({ pct, near, done, size, stroke, label, children, className }: GoalRingProps) {
  useInsertionEffect(ensureRingStyle, []);
  const fit = useRef<HTMLSpanElement>(null);
  // Again when the label (and with it the centre text) changes, and when a web font arrives.
  useLayoutEffect(() => {
    const el = fit.current;
    if (!el) return;
    const refit = () => fitInCircle(el, size - 2 * stroke);
    refit();
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    fonts?.addEventListener?.("loadingdone", refit);
    return () => fonts?.removeEventListener?.("loadingdone", refit);
  }, [label, size, stroke]);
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
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--ring-track, var(--track))" strokeWidth={stroke} />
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
      <div className="kq-ring-center" aria-hidden="true" style={{ inset: stroke }}>
        <span ref={fit} className="kq-ring-fit">
          {children}
        </span>
      </div>
    </div>
  );
}
