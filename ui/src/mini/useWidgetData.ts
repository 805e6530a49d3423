// The widget's data feed: polls the status and the session detail at rates set by the view mode, loads
// the app icons in the panel, runs the one-second clock and keeps today's longest streak.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../shared";
import type { DetailError, IconMap, Scope, SessionDetail, StatusPayload, WidgetMode } from "./types";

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
export function nextLongest(prev: Longest, streakSec: unknown, t: number): Longest {
  const m = localMidnight(t);
  const streak = typeof streakSec === "number" && Number.isFinite(streakSec) ? streakSec : 0;
  const s = Math.min(Math.max(0, Math.floor(streak)), Math.floor((t - m) / 1000));
  if (prev.day !== m || s > prev.sec) return { day: m, sec: s };
  return prev;
}

/** The icons a detail reply leaves held: the keys it names, with its new images over the held ones. */
export function nextDetailIcons(held: IconMap, reply: SessionDetail): IconMap {
  const sent = reply.icons && typeof reply.icons === "object" ? reply.icons : null;
  const keys = Array.isArray(reply.iconKeys) ? reply.iconKeys : sent ? Object.keys(sent) : [];
  const out: IconMap = {};
  for (const k of keys) {
    if (typeof k !== "string") continue;
    const image = sent && typeof sent[k] === "string" ? sent[k] : Object.prototype.hasOwnProperty.call(held, k) ? held[k] : undefined;
    if (image !== undefined) out[k] = image;
  }
  return out;
}

/** The app-icon map of `get_app_icons`: each image under the app name and under "app:" + the name. */
export function appIconMap(reply: unknown): IconMap | null {
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return null;
  const out: IconMap = {};
  for (const [name, url] of Object.entries(reply as Record<string, unknown>)) {
    if (typeof url !== "string") continue;
    out[name] = url;
    out[`app:${name}`] = url;
  }
  return out;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

export interface WidgetData {
  status: StatusPayload | undefined;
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
  const [status, setStatus] = useState<StatusPayload>();
  const [statusAt, setStatusAt] = useState(() => Date.now());
  const [detail, setDetail] = useState<SessionDetail>();
  const [detailError, setDetailError] = useState<DetailError | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [todayTracked, setTodayTracked] = useState(0);
  const [icons, setIcons] = useState<IconMap>({});
  const [now, setNow] = useState(() => Date.now());
  const [longest, setLongest] = useState<Longest>({ day: 0, sec: 0 });

  const mounted = useRef(true);
  const statusText = useRef("");
  const longestRef = useRef<Longest>({ day: 0, sec: 0 });
  const detailIcons = useRef<IconMap>({});
  const appIcons = useRef<IconMap>({});
  const requestSeq = useRef(0);
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  const modeRef = useRef(mode);
  modeRef.current = mode;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const reloadStatus = useCallback(() => {
    invoke<unknown>("get_status").then(
      (reply) => {
        // A reply that is not an object is read as a failure: the last status stays.
        if (!mounted.current || !isObject(reply)) return;
        const r = reply as StatusPayload;
        const session = isObject(r.session) ? r.session : null;
        const next = nextLongest(longestRef.current, session?.streak_sec, Date.now());
        if (next !== longestRef.current) {
          longestRef.current = next;
          setLongest(next);
        }
        const text = JSON.stringify(reply);
        if (text === statusText.current && session?.state !== "active") return;
        statusText.current = text;
        setStatus(r);
        setStatusAt(Date.now());
      },
      () => {},
    );
  }, []);

  const reloadDetail = useCallback(() => {
    const n = ++requestSeq.current;
    const requestScope = scopeRef.current;
    const live = () => mounted.current && n === requestSeq.current;
    setDetailLoading(true);
    invoke<unknown>("session_detail", {
      sinceMs: requestScope === "today" ? localMidnight(Date.now()) : null,
      haveIcons: Object.keys(detailIcons.current),
    }).then(
      (reply) => {
        if (!live()) return;
        if (!isObject(reply)) {
          // Not a session: kept apart from the last good detail, like a refused request.
          setDetailError("server");
          setDetailLoading(false);
          return;
        }
        const d = reply as SessionDetail;
        setDetail(d);
        setDetailError(null);
        if (requestScope === "today") setTodayTracked(typeof d.trackedSec === "number" ? d.trackedSec : 0);
        detailIcons.current = nextDetailIcons(detailIcons.current, d);
        setIcons({ ...detailIcons.current, ...appIcons.current });
        setDetailLoading(false);
      },
      (err: unknown) => {
        if (!live()) return;
        const word = err instanceof Error ? err.message : err;
        setDetailError(typeof word === "string" ? word : "offline");
        setDetailLoading(false);
      },
    );
  }, []);

  // Status poll: at once and on the mode's interval while the page is visible.
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const start = () => {
      stop();
      if (document.hidden) return;
      reloadStatus();
      timer = setInterval(reloadStatus, STATUS_INTERVAL_MS[mode]);
    };
    const onVisibility = () => (document.hidden ? stop() : start());
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [mode, reloadStatus]);

  // Detail poll: at once on every change of mode or scope, then on the interval while visible.
  useEffect(() => {
    reloadDetail();
    const timer = setInterval(() => {
      if (!document.hidden) reloadDetail();
    }, DETAIL_INTERVAL_MS[mode]);
    return () => clearInterval(timer);
  }, [mode, scope, reloadDetail]);

  // App icons, in the panel: when it opens and whenever the agent's icon count changes.
  const loadAppIcons = useCallback(() => {
    invoke<unknown>("get_app_icons").then(
      (reply) => {
        const map = appIconMap(reply);
        if (!mounted.current || map === null) return;
        appIcons.current = map;
        setIcons({ ...detailIcons.current, ...map });
      },
      () => {},
    );
  }, []);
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
