// The browser sign-in controller, one per main-window root so its state survives a change between
// Welcome and Home.
import { useCallback, useEffect, useRef, useState } from "react";
import { core, useMounted } from "../shared";
import type { Config, Status } from "../bridge/replies";
import { CONNECT_POLL_MS } from "./model";

export interface ConnectFlow {
  connecting: boolean;
  busy: boolean;
  failed: boolean;
  start: () => void;
  retry: () => void;
  cancel: () => void;
}

/**
 * `start_connect` sends the user to the browser; while connecting, every 1.5 s the Config and the
 * status are read (both must answer, else the tick is skipped) and handed to `onTick`; a
 * `connect_state` of "done" ends connecting. The poll runs also while the page is hidden.
 */
export function useConnectFlow(onTick: (config: Config, status: Status) => void): ConnectFlow {
  const [connecting, setConnecting] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const live = useMounted();
  const tick = useRef(onTick);
  tick.current = onTick;

  const start = useCallback(() => {
    setBusy(true);
    setFailed(false);
    core.startConnect()
      .then(
        () => live.current && setConnecting(true),
        () => live.current && setFailed(true),
      )
      .finally(() => live.current && setBusy(false));
  }, [live]);

  const retry = useCallback(() => {
    setConnecting(false);
    start();
  }, [start]);

  const cancel = useCallback(() => setConnecting(false), []);

  useEffect(() => {
    if (!connecting) return;
    let running = true;
    const timer = setInterval(() => {
      core.getConfig()
        .then(async (config) => {
          const status = await core.getStatus();
          if (!running) return;
          tick.current(config, status);
          if (status.connect_state === "done") setConnecting(false);
        })
        .catch(() => {});
    }, CONNECT_POLL_MS);
    return () => {
      running = false;
      clearInterval(timer);
    };
  }, [connecting]);

  return { connecting, busy, failed, start, retry, cancel };
}
