#include "shell/tray_text.h"

#include <array>

#include <nlohmann/json.hpp>

namespace kestrum::shell {

namespace {

// One JSON object per locale. The French "today" text has a no-break space before the colon;
// the tooltips put an em dash after the product name.
constexpr std::array<TrayTextSource, 7> kSources = {{
    {"en", R"json({
  "today": "Today: {duration}",
  "openKestrum": "Open Kestrum",
  "openDashboard": "Open my dashboard",
  "hideWidget": "Hide floating widget",
  "showWidget": "Show floating widget",
  "pauseTracking": "Pause tracking",
  "resumeTracking": "Resume tracking",
  "quit": "Quit Kestrum",
  "restartToUpdate": "Restart to update to {version}",
  "tooltipStarting": "Kestrum \u2014 tracking quietly",
  "tooltipTracking": "Kestrum \u2014 tracking",
  "tooltipPaused": "Kestrum \u2014 paused",
  "tooltipSignedOut": "Kestrum \u2014 signed out"
})json"},
    {"de", R"json({
  "today": "Heute: {duration}",
  "openKestrum": "Kestrum öffnen",
  "openDashboard": "Mein Dashboard öffnen",
  "hideWidget": "Schwebendes Widget ausblenden",
  "showWidget": "Schwebendes Widget einblenden",
  "pauseTracking": "Erfassung pausieren",
  "resumeTracking": "Erfassung fortsetzen",
  "quit": "Kestrum beenden",
  "restartToUpdate": "Neu starten und auf {version} aktualisieren",
  "tooltipStarting": "Kestrum \u2014 erfasst im Hintergrund",
  "tooltipTracking": "Kestrum \u2014 erfasst",
  "tooltipPaused": "Kestrum \u2014 pausiert",
  "tooltipSignedOut": "Kestrum \u2014 abgemeldet"
})json"},
    {"fr", R"json({
  "today": "Aujourd'hui\u00a0: {duration}",
  "openKestrum": "Ouvrir Kestrum",
  "openDashboard": "Ouvrir mon tableau de bord",
  "hideWidget": "Masquer le widget flottant",
  "showWidget": "Afficher le widget flottant",
  "pauseTracking": "Mettre le suivi en pause",
  "resumeTracking": "Reprendre le suivi",
  "quit": "Quitter Kestrum",
  "restartToUpdate": "Redémarrer pour passer à la version {version}",
  "tooltipStarting": "Kestrum \u2014 suivi discret en cours",
  "tooltipTracking": "Kestrum \u2014 suivi en cours",
  "tooltipPaused": "Kestrum \u2014 en pause",
  "tooltipSignedOut": "Kestrum \u2014 déconnecté"
})json"},
    {"es", R"json({
  "today": "Hoy: {duration}",
  "openKestrum": "Abrir Kestrum",
  "openDashboard": "Abrir mi panel de control",
  "hideWidget": "Ocultar el widget flotante",
  "showWidget": "Mostrar el widget flotante",
  "pauseTracking": "Pausar el seguimiento",
  "resumeTracking": "Reanudar el seguimiento",
  "quit": "Salir de Kestrum",
  "restartToUpdate": "Reiniciar para actualizar a {version}",
  "tooltipStarting": "Kestrum \u2014 registrando en segundo plano",
  "tooltipTracking": "Kestrum \u2014 registrando",
  "tooltipPaused": "Kestrum \u2014 en pausa",
  "tooltipSignedOut": "Kestrum \u2014 sesión cerrada"
})json"},
    {"pt-BR", R"json({
  "today": "Hoje: {duration}",
  "openKestrum": "Abrir o Kestrum",
  "openDashboard": "Abrir meu painel",
  "hideWidget": "Ocultar widget flutuante",
  "showWidget": "Mostrar widget flutuante",
  "pauseTracking": "Pausar rastreamento",
  "resumeTracking": "Retomar rastreamento",
  "quit": "Encerrar o Kestrum",
  "restartToUpdate": "Reiniciar para atualizar para {version}",
  "tooltipStarting": "Kestrum \u2014 rastreando em segundo plano",
  "tooltipTracking": "Kestrum \u2014 rastreando",
  "tooltipPaused": "Kestrum \u2014 pausado",
  "tooltipSignedOut": "Kestrum \u2014 sessão encerrada"
})json"},
    {"ja", R"json({
  "today": "今日: {duration}",
  "openKestrum": "Kestrumを開く",
  "openDashboard": "ダッシュボードを開く",
  "hideWidget": "フローティングウィジェットを非表示",
  "showWidget": "フローティングウィジェットを表示",
  "pauseTracking": "トラッキングを一時停止",
  "resumeTracking": "トラッキングを再開",
  "quit": "Kestrumを終了",
  "restartToUpdate": "再起動して{version}にアップデート",
  "tooltipStarting": "Kestrum \u2014 バックグラウンドでトラッキング中",
  "tooltipTracking": "Kestrum \u2014 トラッキング中",
  "tooltipPaused": "Kestrum \u2014 一時停止中",
  "tooltipSignedOut": "Kestrum \u2014 サインアウト済み"
})json"},
    {"nl", R"json({
  "today": "Vandaag: {duration}",
  "openKestrum": "Kestrum openen",
  "openDashboard": "Mijn dashboard openen",
  "hideWidget": "Zwevende widget verbergen",
  "showWidget": "Zwevende widget tonen",
  "pauseTracking": "Registratie pauzeren",
  "resumeTracking": "Registratie hervatten",
  "quit": "Kestrum afsluiten",
  "restartToUpdate": "Herstarten om bij te werken naar {version}",
  "tooltipStarting": "Kestrum \u2014 registreert op de achtergrond",
  "tooltipTracking": "Kestrum \u2014 registreert",
  "tooltipPaused": "Kestrum \u2014 gepauzeerd",
  "tooltipSignedOut": "Kestrum \u2014 uitgelogd"
})json"},
}};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::span<const TrayTextSource> embedded_tray_text_sources() { return kSources; }

TrayTextTables load_tray_texts(std::span<const TrayTextSource> sources) {
  TrayTextTables tables;
  for (const auto& [locale, text] : sources) {
    auto& table = tables[std::string(locale)];
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) continue;
    for (const auto& [key, entry] : value.items()) {
      if (entry.is_string()) table.emplace(key, entry.get<std::string>());
    }
  }
  return tables;
}

const TrayTextTables& tray_texts() {
  // Built once, under the initialisation guard of the static; never destroyed, since detached
  // threads may look texts up while the process ends.
  static const TrayTextTables* tables = new TrayTextTables(load_tray_texts(kSources));
  return *tables;
}

std::string lookup_tray_text(const TrayTextTables& tables, std::string_view locale, std::string_view key) {
  for (std::string_view code : {locale, std::string_view("en")}) {
    auto table = tables.find(code);
    if (table == tables.end()) continue;
    if (auto text = table->second.find(key); text != table->second.end()) return text->second;
  }
  return std::string(key);
}

std::string lookup_tray_text(std::string_view locale, std::string_view key) {
  return lookup_tray_text(tray_texts(), locale, key);
}

std::string tray_text_with(std::string_view locale, std::string_view key, std::string_view name,
                           std::string_view value) {
  std::string text = lookup_tray_text(locale, key);
  replace_all(text, "{" + std::string(name) + "}", value);
  return text;
}

std::string tray_duration_text(std::uint64_t s, std::string_view locale) {
  enum class Column { kEnglish, kSpaced, kJapanese };
  Column column = Column::kEnglish;
  if (locale == "ja") {
    column = Column::kJapanese;
  } else if (locale == "de" || locale == "fr" || locale == "es" || locale == "pt-BR" || locale == "nl") {
    column = Column::kSpaced;
  }
  const std::uint64_t h = s / 3600;
  const std::uint64_t m = (s % 3600) / 60;
  const std::string mm = (m < 10 ? "0" : "") + std::to_string(m);
  if (s < 60) {
    const char* unit = column == Column::kEnglish ? "s" : column == Column::kSpaced ? " s" : "秒";
    return std::to_string(s) + unit;
  }
  if (s < 3600) {
    const char* unit = column == Column::kEnglish ? "m" : column == Column::kSpaced ? " min" : "分";
    return std::to_string(m) + unit;
  }
  switch (column) {
    case Column::kEnglish:
      return std::to_string(h) + "h " + mm + "m";
    case Column::kSpaced:
      return std::to_string(h) + " h " + mm + " min";
    case Column::kJapanese:
      return std::to_string(h) + "時間" + mm + "分";
  }
  return {};
}

}  // namespace kestrum::shell
