// The widget ("mini"): a dot, a pill or the pill with a panel of pages, following its own mode requests
// and the desktop shell's "widget-mode" event.
import "./Mini.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { getCurrentWindow, invoke, listen, useCoreLocale } from "../shared";
import type { CorrectionRunner, WidgetActions } from "../mini/actions";
import { Dot, FailureAlert, Pill } from "../mini/chrome";
import { addSkipped, buildCorrection, questionKey, readSkipped } from "../mini/corrections";
import { derive, pendingQuestion, scoreOf } from "../mini/derive";
import { ModeChain, nextFrame } from "../mini/modeChain";
import { ProjectQuestion, Suggestion, UnsureQuestion } from "../mini/Questions";
import { RecentPage } from "../mini/RecentPage";
import { SessionPage } from "../mini/SessionPage";
import { SettingsPage } from "../mini/SettingsPage";
import { ExtensionPage, ReadyPage, SignInPage } from "../mini/SetupPages";
import type { ActivityRun, Page, Scope, WidgetMode } from "../mini/types";
import { useWidgetData } from "../mini/useWidgetData";
import { useUpdateCheck, useUpdateInstall } from "./UpdateRow";

export const COLLAPSE_MS = 10000;
export const EXTENSION_PROMPT_MS = 120000;
export const DRAG_THRESHOLD_SQ = 36;

export default function Mini() {
  const [mode, setMode] = useState<WidgetMode>("dot");
  const [up, setUp] = useState(false);
  const [page, setPage] = useState<Page>("home");
  const [scope, setScope] = useState<Scope>("today");
  const [failure, setFailure] = useState(false);
  const [skipped, setSkipped] = useState<Set<string>>(() => readSkipped(Date.now()));
  const [extensionDue, setExtensionDue] = useState(false);

  const shown = useRef<WidgetMode>("dot");
  shown.current = mode;

  const chain = useMemo(
    () =>
      new ModeChain({
        shown: () => shown.current,
        renderNow: (m) => {
          shown.current = m;
          flushSync(() => setMode(m));
        },
        nextFrame,
        setWindowMode: (m) => invoke("set_widget_mode", { mode: m }),
        commit: (m, u) => {
          shown.current = m;
          setUp(u);
          setMode(m);
          if (m === "panel") setPage("home");
        },
      }),
    [],
  );
  useEffect(() => () => chain.dispose(), [chain]);
  const request = useCallback((m: WidgetMode) => chain.request(m), [chain]);

  const data = useWidgetData(mode, scope);
  const { status, detail, reloadStatus, reloadDetail } = data;
  const derived = derive(status);
  const { signedOut, ready } = derived;
  useCoreLocale(status ? (status.locale ?? null) : null);

  // ---- runners and actions ----
  const runWidgetCommand = useCallback(
    (cmd: string, args: Record<string, unknown> = {}) => {
      invoke(cmd, args).then(
        () => {
          setFailure(false);
          reloadStatus();
        },
        () => setFailure(true),
      );
    },
    [reloadStatus],
  );
  const sendCorrection: CorrectionRunner = useCallback(
    (body, onDone) =>
      invoke("correct_activity", { body }).then(
        () => {
          onDone?.();
          reloadDetail();
          return true;
        },
        () => false,
      ),
    [reloadDetail],
  );
  const actions: WidgetActions = useMemo(
    () => ({
      pause: (minutes) => runWidgetCommand("pause_tracking", { minutes: minutes ?? null }),
      stop: () => runWidgetCommand("stop_session"),
      start: () => runWidgetCommand("start_session"),
      openSettings: () => setPage("settings"),
      openActivity: () => setPage("recent"),
      closeSettings: () => setPage("home"),
      openDashboard: () => {
        invoke("open_dashboard").catch(() => setFailure(true));
      },
      close: () => void request("pill"),
      ok: () => setFailure(false),
      fail: () => setFailure(true),
      signedOut: () => {
        setFailure(false);
        setPage("home");
        reloadStatus();
      },
      correct: (run: ActivityRun, change) => sendCorrection(buildCorrection(run, change)),
    }),
    [runWidgetCommand, sendCorrection, request, reloadStatus],
  );
  const skip = useCallback((run: ActivityRun) => setSkipped(addSkipped(questionKey(run), Date.now())), []);

  // ---- start-up: the shell's mode, then its "widget-mode" events ----
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    invoke<{ mode?: unknown; up?: unknown } | null>("get_widget_mode").then(
      (reply) => {
        if (live && reply && typeof reply === "object" && typeof reply.mode === "string" && reply.mode !== "dot") chain.apply(reply.mode, reply.up);
      },
      () => {},
    );
    listen<{ mode?: unknown; up?: unknown } | null>("widget-mode", (payload) => {
      if (live && payload && typeof payload === "object" && typeof payload.mode === "string") chain.apply(payload.mode, payload.up);
    }).then(
      (off) => {
        if (live) unlisten = off;
        else off();
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [chain]);

  // ---- pill collapse ----
  const pointerInside = useRef(false);
  const collapseTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const disarmCollapse = useCallback(() => {
    if (collapseTimer.current !== null) clearTimeout(collapseTimer.current);
    collapseTimer.current = null;
  }, []);
  const armCollapse = useCallback(() => {
    disarmCollapse();
    collapseTimer.current = setTimeout(function fire() {
      if (pointerInside.current) collapseTimer.current = setTimeout(fire, COLLAPSE_MS);
      else {
        collapseTimer.current = null;
        void request("dot");
      }
    }, COLLAPSE_MS);
  }, [disarmCollapse, request]);
  useEffect(() => {
    if (mode !== "pill") return;
    armCollapse();
    return disarmCollapse;
  }, [mode, armCollapse, disarmCollapse]);
  const enter = () => {
    pointerInside.current = true;
  };
  const leave = () => {
    pointerInside.current = false;
    if (shown.current === "pill") armCollapse();
  };

  // ---- drag and window blur ----
  const dragStart = useRef<{ x: number; y: number } | null>(null);
  const dragged = useRef(false);
  const onPointerDown = useCallback((e: React.PointerEvent) => {
    if (e.button !== 0) return;
    dragStart.current = { x: e.clientX, y: e.clientY };
    dragged.current = false;
  }, []);
  useEffect(() => {
    const move = (e: PointerEvent | MouseEvent) => {
      const s = dragStart.current;
      if (!s || dragged.current) return;
      if ((e.buttons & 1) === 0) {
        dragStart.current = null;
        return;
      }
      const dx = e.clientX - s.x;
      const dy = e.clientY - s.y;
      if (dx * dx + dy * dy >= DRAG_THRESHOLD_SQ) {
        dragged.current = true;
        dragStart.current = null;
        getCurrentWindow()
          .startDragging()
          .catch(() => {});
      }
    };
    const forget = () => {
      dragStart.current = null;
    };
    const blur = () => {
      dragStart.current = null;
      if (shown.current === "panel" && !chain.guard) void request("pill");
    };
    document.addEventListener("pointermove", move);
    document.addEventListener("mousemove", move);
    for (const ev of ["pointerup", "mouseup", "pointercancel"]) document.addEventListener(ev, forget);
    window.addEventListener("blur", blur);
    return () => {
      document.removeEventListener("pointermove", move);
      document.removeEventListener("mousemove", move);
      for (const ev of ["pointerup", "mouseup", "pointercancel"]) document.removeEventListener(ev, forget);
      window.removeEventListener("blur", blur);
    };
  }, [chain, request]);

  // ---- page views ----
  const viewed = mode !== "panel" ? null : page === "home" ? (signedOut ? "signin" : ready ? "ready" : "session") : page === "extension" ? "extension_prompt" : page;
  useEffect(() => {
    if (viewed !== null) invoke("track", { event: "widget_panel_viewed", props: { panel: viewed } }).catch(() => {});
  }, [viewed]);

  // ---- automatic opening when ready ----
  const readyLatch = useRef(false);
  useEffect(() => {
    if (ready && !readyLatch.current) {
      readyLatch.current = true;
      void request("panel");
    } else if (!ready) readyLatch.current = false;
  }, [ready, request]);

  // ---- automatic extension prompt ----
  const extensionCondition =
    status?.browser_focused === true && status.extension_active !== true && status.extension_prompted !== true && !signedOut && !ready;
  const extensionSince = useRef<number | null>(null);
  useEffect(() => {
    if (!extensionCondition) {
      extensionSince.current = null;
      setExtensionDue(false);
      return;
    }
    extensionSince.current ??= Date.now();
    const remaining = EXTENSION_PROMPT_MS - (Date.now() - extensionSince.current);
    if (remaining <= 0) {
      setExtensionDue(true);
      return;
    }
    const timer = setTimeout(() => setExtensionDue(true), remaining);
    return () => clearTimeout(timer);
  }, [extensionCondition]);
  const extensionLatch = useRef(false);
  useEffect(() => {
    if (!extensionDue || extensionLatch.current) return;
    extensionLatch.current = true;
    void (async () => {
      if (shown.current !== "panel") await request("panel");
      setPage("extension");
    })();
  }, [extensionDue, request]);
  useEffect(() => {
    if (status?.extension_active === true && page === "extension") {
      extensionLatch.current = false;
      setPage("home");
    }
  }, [status?.extension_active, page]);

  const answerExtension = useCallback(
    (install: boolean) => {
      const needsKey = status?.extension_needs_key === true;
      setPage("home");
      void (async () => {
        try {
          if (install) await invoke(needsKey ? "show_main_window" : "open_extension_page");
          await invoke("dismiss_extension_prompt");
          reloadStatus();
        } catch {
          setFailure(true);
        }
      })();
    },
    [status?.extension_needs_key, reloadStatus],
  );

  // ---- update information for the settings page, created once ----
  const updateCheck = useUpdateCheck();
  const updateInstall = useUpdateInstall();
  const update = useMemo(() => ({ check: updateCheck, state: updateInstall.state, install: updateInstall.install }), [updateCheck, updateInstall.state, updateInstall.install]);

  // ---- rendering ----
  const question = pendingQuestion(detail, derived, skipped);
  const session = status?.session ?? null;
  const score = scoreOf(detail);

  if (mode === "dot") {
    return (
      <div className="widget widget-dot" data-view="mini" data-mode="dot">
        <Dot
          derived={derived}
          aiActive={status?.ai_active === true}
          question={question !== null}
          onPointerDown={onPointerDown}
          onClick={() => {
            if (!dragged.current) void request("pill");
          }}
        />
      </div>
    );
  }

  const open = mode === "panel";
  const prompts = (
    <>
      {status?.project_prompt && typeof status.project_prompt === "object" && (
        <ProjectQuestion key={status.project_prompt.id} prompt={status.project_prompt} reloadStatus={reloadStatus} fail={actions.fail} />
      )}
      {question && <UnsureQuestion key={questionKey(question)} ask={question} form="panel" send={sendCorrection} skip={skip} />}
      {detail?.suggestion && typeof detail.suggestion === "object" && <Suggestion key={detail.suggestion.key ?? ""} suggestion={detail.suggestion} send={sendCorrection} />}
    </>
  );

  let body: React.ReactNode = null;
  if (open) {
    if (page === "settings") body = <SettingsPage session={session} up={up} extensionActive={status?.extension_active === true} update={update} actions={actions} />;
    else if (page === "extension" || page === "recent") {
      if (!signedOut && !ready)
        body =
          page === "extension" ? (
            <ExtensionPage session={session} needsKey={status?.extension_needs_key === true} up={up} actions={actions} onAnswer={answerExtension} />
          ) : (
            <RecentPage session={session} detail={detail} detailError={data.detailError} icons={data.icons} now={data.now} up={up} actions={actions} />
          );
    } else if (signedOut) body = <SignInPage up={up} actions={actions} />;
    else if (ready) body = <ReadyPage up={up} actions={actions} reloadStatus={reloadStatus} />;
    else
      body = (
        <SessionPage
          session={session}
          detail={detail}
          detailError={data.detailError}
          detailLoading={data.detailLoading}
          icons={data.icons}
          scope={scope}
          setScope={setScope}
          up={up}
          actions={actions}
          prompts={prompts}
          longestStreak={data.longestStreakToday}
          now={data.now}
        />
      );
  }

  const todaySec = status ? Number(status.today_sec) || 0 : data.todayTracked;
  return (
    <div
      className={`widget widget-${mode}${up ? " up" : ""}`}
      data-view="mini"
      data-mode={mode}
      onPointerEnter={enter}
      onPointerLeave={leave}
      onFocus={enter}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) leave();
      }}
    >
      <div className="pill-wrap">
        <Pill
          derived={derived}
          session={session}
          score={score}
          now={data.now}
          todaySec={todaySec}
          sampleAt={status ? data.statusAt : null}
          open={open}
          onPointerDown={onPointerDown}
          onMark={() => {
            if (!dragged.current) void request(chain.latest === "panel" ? "pill" : "dot");
          }}
          onFace={() => {
            if (dragged.current) return;
            setPage("home");
            void request(chain.latest === "panel" ? "pill" : "panel");
          }}
          alert={failure && mode === "pill" ? <FailureAlert /> : null}
          question={!failure && mode === "pill" && question ? <UnsureQuestion key={questionKey(question)} ask={question} form="pill" send={sendCorrection} skip={skip} /> : null}
        />
        {failure && mode !== "pill" && <FailureAlert />}
      </div>
      {body}
    </div>
  );
}
