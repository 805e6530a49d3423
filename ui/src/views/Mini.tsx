// The widget ("mini"): a dot, a pill or the pill with a panel of pages, following its own mode requests
// and the desktop shell's. The shell holds the page, the scope, the failure alert and the day's skipped
// questions; the modes (`mini/modeChain.ts`), the feed (`mini/useWidgetData.ts`), the pointer
// (`mini/pointer.ts`), the automatic openings (`mini/autoOpen.ts`) and the runners (`mini/actions.ts`)
// are its parts.
import "./Mini.css";
import { useCallback, useState } from "react";
import { useCoreLocale } from "../shared";
import type { ActivityRun } from "../bridge/replies";
import { useWidgetActions } from "../mini/actions";
import { extensionPromptHolds, useExtensionPrompt, useReadyOpen } from "../mini/autoOpen";
import { addSkipped, questionKey, readSkipped } from "../mini/corrections";
import { derive, pendingQuestion, scoreOf } from "../mini/derive";
import { useWidgetModes } from "../mini/modeChain";
import { DotMode, PillMode } from "../mini/modes";
import { PanelMode, usePanelViews, viewedPanel } from "../mini/PanelMode";
import { useDrag, usePanelBlur, usePillCollapse } from "../mini/pointer";
import { UnsureQuestion } from "../mini/Questions";
import type { Page, Scope } from "../mini/types";
import { useWidgetData } from "../mini/useWidgetData";
import { useUpdate } from "./UpdateRow";

export default function Mini() {
  const [page, setPage] = useState<Page>("home");
  const [scope, setScope] = useState<Scope>("today");
  const [failure, setFailure] = useState(false);
  const [skipped, setSkipped] = useState<Set<string>>(() => readSkipped(Date.now()));

  const modes = useWidgetModes(() => setPage("home"));
  const { mode, up, request } = modes;
  const data = useWidgetData(mode, scope);
  const { status, detail, reloadStatus, reloadDetail } = data;
  const derived = derive(status);
  useCoreLocale(status ? status.locale : null);

  const runners = useWidgetActions({ request, setPage, setFailure, reloadStatus, reloadDetail });
  const skip = useCallback((run: ActivityRun) => setSkipped(addSkipped(questionKey(run), Date.now())), []);

  const drag = useDrag();
  const pointer = usePillCollapse(modes);
  usePanelBlur(modes);
  usePanelViews(viewedPanel(mode, page, derived));
  useReadyOpen(derived.ready, request);
  useExtensionPrompt(extensionPromptHolds(status, derived), status?.extension_active === true, page, setPage, modes);
  // Created once, so the update check runs for the widget's life, not only while the settings show.
  const update = useUpdate();

  const question = pendingQuestion(detail, derived, skipped);
  if (mode === "dot") return <DotMode derived={derived} aiActive={status?.ai_active === true} question={question !== null} drag={drag} request={request} composited={modes.composited} />;
  return (
    <PillMode
      modes={modes}
      drag={drag}
      pointer={pointer}
      derived={derived}
      session={status?.session ?? null}
      score={scoreOf(detail)}
      now={data.now}
      todaySec={status ? status.today_sec : data.todayTracked}
      sampleAt={status ? data.statusAt : null}
      failure={failure}
      question={question && <UnsureQuestion key={questionKey(question)} ask={question} form="pill" send={runners.sendCorrection} skip={skip} />}
      openHome={() => setPage("home")}
    >
      {mode === "panel" && (
        <PanelMode page={page} derived={derived} data={data} scope={scope} setScope={setScope} up={up} runners={runners} update={update} question={question} skip={skip} />
      )}
    </PillMode>
  );
}
