// The picker menu: a trigger button and, while open, a list box of items picked by pointer or keyboard.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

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
              onPointerEnter={() => setHighlight(i)}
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
