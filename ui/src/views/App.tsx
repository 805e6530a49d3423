// The main window's view: loads the Config and the status, polls the status every 3 s while the page
// is visible, runs the browser sign-in and picks the screen (load error, loading, welcome, all set, home).
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke, useCoreLocale } from "../shared";
import { configCall } from "../app/calls";
import { useConnectFlow } from "../app/connect";
import { Home } from "../app/Home";
import { NO_STATUS, STATUS_POLL_MS, allSetDue, chooseView, readStatus, type Config, type Status } from "../app/model";
import { AllSet, LoadError, Loading, Welcome } from "../app/screens";

export default function App() {
  const [config, setConfigState] = useState<Config | null>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [allSet, setAllSet] = useState(false);
  // The latest Config (read by poll replies when they arrive) and the last device token seen.
  const configRef = useRef<Config | null>(null);
  const previousToken = useRef<string | undefined>(undefined);
  const live = useRef(true);

  const setConfig = useCallback((next: Config) => {
    if (!live.current) return;
    if (allSetDue(previousToken.current, next.device_token)) setAllSet(true);
    previousToken.current = next.device_token;
    configRef.current = next;
    setConfigState(next);
  }, []);

  const applyStatus = useCallback((reply: unknown): Status | null => {
    const next = readStatus(reply);
    if (next !== null && live.current) setStatus(next);
    return next;
  }, []);

  const load = useCallback(async () => {
    try {
      setConfig(await configCall("get_config"));
      applyStatus(await invoke<unknown>("get_status"));
      if (live.current) setLoadError(null);
    } catch (e) {
      if (live.current) setLoadError(errorText(e));
    }
  }, [setConfig, applyStatus]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  // The status poll: runs while the page is visible, restarting with an immediate poll when shown.
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    let running = true;
    const poll = () => {
      invoke<unknown>("get_status").then(
        (reply) => {
          if (!running) return;
          const next = applyStatus(reply);
          if (next === null) return;
          const heldPaired = (configRef.current?.device_token ?? "") !== "";
          if (next.paired !== heldPaired) configCall("get_config").then((c) => running && setConfig(c), () => {});
        },
        () => {},
      );
    };
    const follow = () => {
      if (document.visibilityState === "hidden") {
        if (timer !== null) clearInterval(timer);
        timer = null;
      } else if (timer === null) {
        poll();
        timer = setInterval(poll, STATUS_POLL_MS);
      }
    };
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      running = false;
      document.removeEventListener("visibilitychange", follow);
      if (timer !== null) clearInterval(timer);
    };
  }, [applyStatus, setConfig]);

  const flow = useConnectFlow((c, s) => {
    setConfig(c);
    setStatus(s);
  });

  useCoreLocale(status?.locale ?? null);

  const shown = status ?? NO_STATUS;
  switch (chooseView(loadError, config, allSet)) {
    case "loadError":
      return <LoadError error={loadError ?? ""} onRetry={() => void load()} />;
    case "loading":
      return <Loading />;
    case "welcome":
      return <Welcome flow={flow} connectState={shown.connect_state} />;
    case "allSet":
      return <AllSet onDone={() => setAllSet(false)} />;
    default:
      return <Home config={config as Config} status={shown} setConfig={setConfig} refresh={() => void load()} flow={flow} />;
  }
}
