// The main window's view: loads the Config and the status, polls the status every 3 s while the page
// is visible, runs the browser sign-in and picks the screen (load error, loading, welcome, all set, home).
import { useCallback, useEffect, useRef, useState } from "react";
import { core, errorText, useCoreLocale, useMounted, usePoll } from "../shared";
import type { Config, Status } from "../bridge/replies";
import { useConnectFlow } from "../app/connect";
import { Home } from "../app/Home";
import { NO_STATUS, STATUS_POLL_MS, allSetDue, chooseView } from "../app/model";
import { AllSet, LoadError, Loading, Welcome } from "../app/screens";

export default function App() {
  const [config, setConfigState] = useState<Config | null>(null);
  const [status, setStatusState] = useState<Status | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [allSet, setAllSet] = useState(false);
  // The latest Config (read by poll replies when they arrive) and the last device token seen.
  const configRef = useRef<Config | null>(null);
  const previousToken = useRef<string | undefined>(undefined);
  const live = useMounted();

  const setConfig = useCallback(
    (next: Config) => {
      if (!live.current) return;
      if (allSetDue(previousToken.current, next.device_token)) setAllSet(true);
      previousToken.current = next.device_token;
      configRef.current = next;
      setConfigState(next);
    },
    [live],
  );
  const setStatus = useCallback((next: Status) => live.current && setStatusState(next), [live]);

  // One status poll: a `paired` that differs from the held token reloads the Config; failures are ignored.
  const pollStatus = useCallback(() => {
    core.getStatus().then(
      (next) => {
        if (!live.current) return;
        setStatus(next);
        const heldPaired = (configRef.current?.device_token ?? "") !== "";
        if (next.paired !== heldPaired) core.getConfig().then(setConfig, () => {});
      },
      () => {},
    );
  }, [live, setConfig, setStatus]);
  // The first poll runs beside the load (and, holding no Config yet, may load the Config first).
  usePoll(pollStatus, STATUS_POLL_MS);

  const load = useCallback(async () => {
    try {
      setConfig(await core.getConfig());
      setStatus(await core.getStatus());
      if (live.current) setLoadError(null);
    } catch (e) {
      if (live.current) setLoadError(errorText(e));
    }
  }, [live, setConfig, setStatus]);

  useEffect(() => {
    void load();
  }, [load]);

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
