// The widget's data feed: polls the status and the session detail at rates set by the view mode, loads
// the app icons in the panel, runs the one-second clock and keeps today's longest streak.
import { useCallback, useEffect, useRef, useState } from "react";
import { core, pageHidden, useMounted, usePoll } from "../shared";
import type { IconMap, SessionDetail, Status, WidgetMode } from "../bridge/replies";
import type { DetailError, Scope } from "./types";

export const STATUS_INTERVAL_MS: Record<WidgetMode, number> = { dot: 5000, pill: 2000, panel: 2000 };
export const DETAIL_INTERVAL_MS: Record<WidgetMode, number> = { dot: 300000, pill: 20000, panel: 15000 };
export const CLOCK_MS = 1000;

export function localMidnight(epochMs: number): number {
  const d = new Date(epochMs);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export interface Longest {
  day: number;
  sec: number;
}

/** Today's longest streak after a status reply that reports `streakSec` at time `t`. */
export function nextLongest(prev: Longest, streakSec: number, t: number): Longest {
  const m = localMidnight(t);
  const s = Math.min(Math.max(0, Math.floor(streakSec)), Math.floor((t - m) / 1000));
  if (prev.day !== m || s > prev.sec) return { day: m, sec: s };
  return prev;
}

/** The icons a detail reply leaves held: the keys it names, with its new images over the held ones. */
export function nextDetailIcons(held: IconMap, reply: SessionDetail): IconMap {
  const sent = reply.icons ?? null;
  const keys = reply.iconKeys ?? (sent ? Object.keys(sent) : []);
  const out: IconMap = {};
  for (const k of keys) {
    const image = sent && Object.prototype.hasOwnProperty.call(sent, k) ? sent[k] : Object.prototype.hasOwnProperty.call(held, k) ? held[k] : undefined;
    if (image !== undefined) out[k] = image;
  }
  return out;
}

/** The app-icon map of `get_app_icons`: each image under the app name and under "app:" + the name. */
export function appIconMap(reply: IconMap): IconMap {
  const out: IconMap = {};
  for (const [name, url] of Object.entries(reply)) {
    out[name] = url;
    out[`app:${name}`] = url;
  }
  return out;
}

export interface WidgetData {
  status: Status | undefined;
  detail: SessionDetail | undefined;
  detailError: DetailError | null;
  detailLoading: boolean;
  icons: IconMap;
  now: number;
  todayTracked: number;
  statusAt: number;
  longestStreakToday: number;
  reloadStatus: () => void;
  reloadDetail: () => void;
}

export function useWidgetData(mode: WidgetMode, scope: Scope): WidgetData {
  const [status, setStatus] = useState<Status>();
  const [statusAt, setStatusAt] = useState(() => Date.now());
  const [detail, setDetail] = useState<SessionDetail>();
  const [detailError, setDetailError] = useState<DetailError | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [todayTracked, setTodayTracked] = useState(0);
  const [icons, setIcons] = useState<IconMap>({});
  const [now, setNow] = useState(() => Date.now());
  const [longest, setLongest] = useState<Longest>({ day: 0, sec: 0 });

  const mounted = useMounted();
  const statusText = useRef("");
  const longestRef = useRef<Longest>({ day: 0, sec: 0 });
  const detailIcons = useRef<IconMap>({});
  const appIcons = useRef<IconMap>({});
  const requestSeq = useRef(0);
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const modeRef = useRef(mode);
  modeRef.current = mode;

  // A failed status (also one that is no status at all) changes nothing: the last status stays.
  const reloadStatus = useCallback(() => {
    core.getStatus().then(
      (reply) => {
        if (!mounted.current) return;
        const next = nextLongest(longestRef.current, reply.session?.streak_sec ?? 0, Date.now());
        if (next !== longestRef.current) {
          longestRef.current = next;
          setLongest(next);
        }
        const text = JSON.stringify(reply);
        if (text === statusText.current && reply.session?.state !== "active") return;
        statusText.current = text;
        setStatus(reply);
        setStatusAt(Date.now());
      },
      () => {},
    );
  }, [mounted]);

  const reloadDetail = useCallback(() => {
    const n = ++requestSeq.current;
    const requestScope = scopeRef.current;
    const live = () => mounted.current && n === requestSeq.current;
    setDetailLoading(true);
    // A detail that is no object fails as "server" and keeps the last detail, like a refused request.
    core.sessionDetail(requestScope === "today" ? localMidnight(Date.now()) : null, Object.keys(detailIcons.current)).then(
      (d) => {
        if (!live()) return;
        setDetail(d);
        setDetailError(null);
        if (requestScope === "today") setTodayTracked(d.trackedSec ?? 0);
        detailIcons.current = nextDetailIcons(detailIcons.current, d);
        setIcons({ ...detailIcons.current, ...appIcons.current });
        setDetailLoading(false);
      },
      (err: Error) => {
        if (!live()) return;
        setDetailError(err.message);
        setDetailLoading(false);
      },
    );
  }, [mounted]);

  // Status poll: at once on every change of mode, then on the mode's interval while the page is visible.
  usePoll(reloadStatus, STATUS_INTERVAL_MS[mode], mode);

  // Detail poll: at once on every change of mode or scope, then on the interval while visible.
  useEffect(() => {
    reloadDetail();
    const timer = setInterval(() => {
      if (!pageHidden()) reloadDetail();
    }, DETAIL_INTERVAL_MS[mode]);
    return () => clearInterval(timer);
  }, [mode, scope, reloadDetail]);

  // App icons, in the panel: when it opens and whenever the agent's icon count changes.
  const loadAppIcons = useCallback(() => {
    core.getAppIcons().then(
      (reply) => {
        if (!mounted.current) return;
        appIcons.current = appIconMap(reply);
        setIcons({ ...detailIcons.current, ...appIcons.current });
      },
      () => {},
    );
  }, [mounted]);
  useEffect(() => {
    if (mode === "panel") loadAppIcons();
  }, [mode, loadAppIcons]);
  const iconCount = status?.icon_count;
  const lastIconCount = useRef<number | undefined>(undefined);
  useEffect(() => {
    const before = lastIconCount.current;
    lastIconCount.current = iconCount;
    // The first count is the one the opening load already saw.
    if (modeRef.current === "panel" && before !== undefined && before !== iconCount) loadAppIcons();
  }, [iconCount, loadAppIcons]);

  // The clock runs in the pill and the panel; it stands still in the dot.
  useEffect(() => {
    if (mode === "dot") return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [mode]);

  const longestStreakToday = longest.day === localMidnight(now) ? longest.sec : 0;
  return { status, detail, detailError, detailLoading, icons, now, todayTracked, statusAt, longestStreakToday, reloadStatus, reloadDetail };
}
