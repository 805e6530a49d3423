// The two times the widget opens its panel by itself: once each time the device becomes ready, and on
// the page of the extension prompt after 120 s of browser focus without the extension.
import { useEffect, useRef, useState } from "react";
import type { Status } from "../bridge/replies";
import type { Derived } from "./derive";
import type { WidgetModes } from "./modeChain";
import type { Page } from "./types";

export const EXTENSION_PROMPT_MS = 120000;

/** When ready turns true (the latch clear) the panel opens; when it turns false the latch is cleared. */
export function useReadyOpen(ready: boolean, request: WidgetModes["request"]): void {
  const latch = useRef(false);
  useEffect(() => {
    if (ready && !latch.current) {
      latch.current = true;
      void request("panel");
    } else if (!ready) latch.current = false;
  }, [ready, request]);
}

/** The prompt's condition: the browser in front without the extension, never answered, signed in, not ready. */
export function extensionPromptHolds(status: Status | undefined, { signedOut, ready }: Derived): boolean {
  return status !== undefined && status.browser_focused && !status.extension_active && !status.extension_prompted && !signedOut && !ready;
}

/**
 * The automatic extension prompt: once the condition has held for 120 s the panel opens (once per view)
 * on the page "extension"; an extension that becomes active while that page shows leads home again.
 */
export function useExtensionPrompt(holds: boolean, extensionActive: boolean, page: Page, setPage: (page: Page) => void, modes: WidgetModes): void {
  const { request, shown } = modes;
  const [due, setDue] = useState(false);
  const since = useRef<number | null>(null);
  useEffect(() => {
    if (!holds) {
      since.current = null;
      setDue(false);
      return;
    }
    since.current ??= Date.now();
    const remaining = EXTENSION_PROMPT_MS - (Date.now() - since.current);
    if (remaining <= 0) {
      setDue(true);
      return;
    }
    const timer = setTimeout(() => setDue(true), remaining);
    return () => clearTimeout(timer);
  }, [holds]);

  const latch = useRef(false);
  useEffect(() => {
    if (!due || latch.current) return;
    latch.current = true;
    void (async () => {
      if (shown() !== "panel") await request("panel");
      setPage("extension");
    })();
  }, [due, request, shown, setPage]);

  useEffect(() => {
    if (extensionActive && page === "extension") {
      latch.current = false;
      setPage("home");
    }
  }, [extensionActive, page, setPage]);
}
