// The question blocks: the service's unsure question, its rule suggestion and the shell's project question.
import { useState } from "react";
import { core, useTranslator } from "../shared";
import type { CorrectionRunner } from "./actions";
import { buildCorrection, suggestionDismissBody, suggestionRuleBody } from "./corrections";
import { siteName } from "./display";
import type { ActivityRun, ProjectPrompt, RuleSuggestion } from "../bridge/replies";

const bold = (c: React.ReactNode) => <b>{c}</b>;

export function UnsureQuestion({ ask, form, send, skip }: { ask: ActivityRun; form: "pill" | "panel"; send: CorrectionRunner; skip: (run: ActivityRun) => void }) {
  const t = useTranslator("desktop");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const name = siteName(ask);
  const answer = (verdict: "productive" | "unproductive") => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    void send(buildCorrection(ask, { verdict }), () => skip(ask)).then((ok) => {
      setBusy(false);
      if (!ok) setFailed(true);
    });
  };
  return (
    <div className={`question unsure q-${form}`} role="group" aria-label={t("unsure.region", { name })}>
      {/* In the pill the line may end in an ellipsis: its title holds it whole. */}
      <p className="q-text" title={form === "pill" ? (failed ? t("unsure.failed") : t("unsure.region", { name })) : undefined}>
        {failed ? t("unsure.failed") : t.rich("unsure.question", { b: bold }, { name })}
      </p>
      <div className="q-buttons">
        <button type="button" className="q-btn yes" disabled={busy} onClick={() => answer("productive")}>
          {t("unsure.work")}
        </button>
        <button type="button" className="q-btn no" disabled={busy} onClick={() => answer("unproductive")}>
          {t("unsure.notWork")}
        </button>
        <button type="button" className="q-btn later" disabled={busy} title={t("unsure.laterTitle")} onClick={() => skip(ask)}>
          {t("unsure.notNow")}
        </button>
      </div>
    </div>
  );
}

export function suggestionKey(s: RuleSuggestion): string {
  const all = s.agreeing === s.corrections;
  return s.focus === "productive" ? (all ? "suggestion.productiveAll" : "suggestion.productiveSome") : all ? "suggestion.distractionAll" : "suggestion.distractionSome";
}

export function Suggestion({ suggestion, send }: { suggestion: RuleSuggestion; send: CorrectionRunner }) {
  const t = useTranslator("desktop");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const name = suggestion.name ?? "";
  const go = (body: unknown) => {
    if (busy) return;
    setBusy(true);
    setFailed(false);
    void send(body).then((ok) => {
      setBusy(false);
      if (!ok) setFailed(true);
    });
  };
  return (
    <div className="question suggestion" role="group" aria-label={t("suggestion.region", { name })}>
      <p className="q-text">
        {failed ? t("suggestion.failed") : t.rich(suggestionKey(suggestion), { b: bold }, { name, count: suggestion.agreeing ?? 0, total: suggestion.corrections ?? 0 })}
      </p>
      <div className="q-buttons">
        <button type="button" className="q-btn yes" disabled={busy} onClick={() => go(suggestionRuleBody(suggestion))}>
          {t("suggestion.rule")}
        </button>
        <button type="button" className="q-btn later" disabled={busy} title={t("suggestion.noThanksTitle")} onClick={() => go(suggestionDismissBody(suggestion))}>
          {t("suggestion.noThanks")}
        </button>
      </div>
    </div>
  );
}

export function ProjectQuestion({ prompt, reloadStatus, fail }: { prompt: ProjectPrompt; reloadStatus: () => void; fail: () => void }) {
  const t = useTranslator("desktop");
  // "sent": answered and waiting for the shell to drop the prompt; the buttons stay disabled.
  const [busy, setBusy] = useState<false | "busy" | "sent">(false);
  const [taken, setTaken] = useState(false);
  const answer = (accept: boolean) => {
    if (busy) return;
    setBusy("busy");
    setTaken(false);
    core.answerProjectPrompt(prompt.id, accept).then(
      (reply) => {
        if (reply === "taken") {
          setBusy(false);
          setTaken(true);
        } else {
          setBusy("sent");
          reloadStatus();
        }
      },
      () => {
        setBusy(false);
        fail();
      },
    );
  };
  return (
    <div className="question project" role="group" aria-label={t("project.region", { name: prompt.name })}>
      <p className="q-text">{t.rich("project.question", { b: bold }, { name: prompt.name })}</p>
      <div className="q-buttons">
        <button type="button" className="q-btn yes" disabled={busy !== false} onClick={() => answer(true)}>
          {t("project.add")}
        </button>
        <button type="button" className="q-btn later" disabled={busy !== false} title={t("project.dontAddTitle")} onClick={() => answer(false)}>
          {t("project.dontAdd")}
        </button>
      </div>
      {taken && (
        <p className="q-note" role="status">
          {t("project.taken")}
        </p>
      )}
    </div>
  );
}
