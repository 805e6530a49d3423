// The picker menu: a trigger button and, while open, a list box of items picked by pointer or keyboard.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

export interface PickerItem {
  value: string;
  label: string;
}

export interface PickerProps {
  label: string;
  items: readonly PickerItem[];
  value: string | null;
  onPick: (value: string) => void;
  trigger: ReactNode;
  triggerClass?: string;
  up?: boolean;
  alignRight?: boolean;
  className?: string;
}

const EDGE = 4;
const GAP = 4;

/** The part of the window in which `el` can be seen: the viewport cut by every box that clips it. */
function visibleBox(el: HTMLElement): { left: number; top: number; right: number; bottom: number } {
  const box = { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: document.documentElement.clientHeight };
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
    const r = a.getBoundingClientRect();
    const left = r.left + a.clientLeft;
    const top = r.top + a.clientTop;
    box.left = Math.max(box.left, left);
    box.top = Math.max(box.top, top);
    box.right = Math.min(box.right, left + a.clientWidth);
    box.bottom = Math.min(box.bottom, top + a.clientHeight);
  }
  return box;
}

/**
 * Places the open list beside its trigger: on the preferred side (below, or above with `up`; its right
 * edge under the trigger's with `alignRight`) when it fits there, else on the side with room, and
 * always inside the part of the window where it can be seen; it scrolls when taller than the room.
 */
function placeList(root: HTMLElement, list: HTMLElement, up: boolean, alignRight: boolean): void {
  const s = list.style;
  s.left = s.right = s.top = s.bottom = s.maxHeight = "";
  const box = visibleBox(root);
  const t = root.getBoundingClientRect();
  const width = list.offsetWidth;
  const fitsFrom = (left: number) => left >= box.left + EDGE && left + width <= box.right - EDGE;
  const rightAligned = t.right - width;
  let left = alignRight ? rightAligned : t.left;
  if (!fitsFrom(left) && fitsFrom(alignRight ? t.left : rightAligned)) left = alignRight ? t.left : rightAligned;
  left = Math.max(box.left + EDGE, Math.min(left, box.right - EDGE - width));
  s.left = `${left - t.left}px`;
  s.right = "auto";

  const height = list.offsetHeight;
  const below = box.bottom - EDGE - (t.bottom + GAP);
  const above = t.top - GAP - (box.top + EDGE);
  const openUp = up ? height <= above || above >= below : height > below && above > below;
  const room = Math.max(0, openUp ? above : below);
  if (height > room) s.maxHeight = `${room}px`;
  if (openUp) {
    s.top = "auto";
    s.bottom = `calc(100% + ${GAP}px)`;
  } else {
    s.top = `calc(100% + ${GAP}px)`;
    s.bottom = "auto";
  }
}

export function Picker({ label, items, value, onPick, trigger, triggerClass, up, alignRight, className }: PickerProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const openList = () => {
    const i = items.findIndex((it) => it.value === value);
    setHighlight(i < 0 ? 0 : i);
    setOpen(true);
  };
  const close = (focusTrigger: boolean) => {
    setOpen(false);
    if (focusTrigger) button.current?.focus();
  };
  const pick = (i: number) => {
    const item = items[i];
    close(true);
    if (item) onPick(item.value);
  };

  // Measured after every render while open: the labels (and so the list's width) follow the locale.
  useLayoutEffect(() => {
    if (open && root.current && list.current) placeList(root.current, list.current, up === true, alignRight === true);
  });

  useEffect(() => {
    if (!open) return;
    list.current?.focus();
    const outside = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);

  const onListKey = (e: KeyboardEvent) => {
    const n = items.length;
    if (n === 0) return;
    if (e.key === "ArrowDown") setHighlight((h) => (h + 1) % n);
    else if (e.key === "ArrowUp") setHighlight((h) => (h - 1 + n) % n);
    else if (e.key === "Enter" || e.key === " ") pick(highlight);
    else if (e.key === "Escape") close(true);
    else return;
    e.preventDefault();
  };

  return (
    <div ref={root} className={`picker${className ? ` ${className}` : ""}`}>
      <button
        ref={button}
        type="button"
        className={triggerClass}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={(e) => {
          if (!open && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
            e.preventDefault();
            openList();
          }
        }}
      >
        {trigger}
      </button>
      {open && (
        <ul
          ref={list}
          role="listbox"
          aria-label={label}
          tabIndex={-1}
          className={`picker-list${up ? " up" : ""}${alignRight ? " right" : ""}`}
          aria-activedescendant={`pick-${highlight}`}
          onKeyDown={onListKey}
        >
          {items.map((it, i) => (
            <li
              key={it.value}
              id={`pick-${i}`}
              role="option"
              aria-selected={it.value === value}
              className={i === highlight ? "hl" : undefined}
              // A pointer moving onto an item highlights it; a list that opens under a resting pointer
              // keeps the keyboard's highlight.
              onPointerMove={() => setHighlight(i)}
              onClick={() => pick(i)}
            >
              {it.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
