// Main-window view (placeholder until the main-window views land): today's status, the date in the
// interface locale and a theme switch, enough to see the shared foundation at work.
import { applyTheme, formatDate, formatDuration, formatTimeOfDay, useCoreLocale, usePoll, useTranslator, useUiLocale } from "../shared";

interface Status {
  today_sec?: number;
  locale?: string | null;
}

export default function App() {
  const t = useTranslator("desktop");
  const locale = useUiLocale();
  const status = usePoll<Status>("get_status", 3000);
  useCoreLocale(status?.locale);
  const now = Date.now();
  const toggle = () => {
    applyTheme(document.documentElement.getAttribute("data-theme") === "dark" ? "light" : "dark");
  };
  return (
    <main className="kq-main" data-view="main">
      <header className="kq-main-head">
        <h1 className="kq-wordmark">Kestrum</h1>
        <button type="button" className="theme-toggle" aria-label={t("theme.toggle")} title={t("theme.toggle")} onClick={toggle} data-testid="theme-toggle">
          ◐
        </button>
      </header>
      <section className="kq-card">
        <span className="kq-label" data-testid="today">
          {formatDate(now, { locale })} · {formatTimeOfDay(now)}
        </span>
        <h2 data-testid="tracked">{t("home.trackedToday", { duration: formatDuration(status?.today_sec ?? 0) })}</h2>
        <p>{t("home.closeHint")}</p>
        <button type="button" className="kq-btn">
          {t("home.openDashboard")}
        </button>{" "}
        <button type="button" className="kq-btn-ghost">
          {t("home.settings")}
        </button>
      </section>
    </main>
  );
}
