// The tray's texts: the seven tables byte for byte, the fall-backs, the placeholders and the
// durations of the "today" item.
#include <gtest/gtest.h>

#include <array>

#include "shell/tray_locale.h"
#include "shell/tray_text.h"

namespace kestrum::shell {
namespace {

// Every text in the order of SUPPORTED_LOCALES: en, de, fr, es, pt-BR, ja, nl. The no-break space
// of the French "today" and the em dashes are written as escapes so they cannot pass for a plain
// space or hyphen.
const std::pair<const char*, std::array<const char*, 7>> kTexts[] = {
      {"today", {"Today: {duration}", "Heute: {duration}", "Aujourd'hui\u00a0: {duration}", "Hoy: {duration}", "Hoje: {duration}", "今日: {duration}", "Vandaag: {duration}"}},
      {"openKestrum", {"Open Kestrum", "Kestrum öffnen", "Ouvrir Kestrum", "Abrir Kestrum", "Abrir o Kestrum", "Kestrumを開く", "Kestrum openen"}},
      {"openDashboard", {"Open my dashboard", "Mein Dashboard öffnen", "Ouvrir mon tableau de bord", "Abrir mi panel de control", "Abrir meu painel", "ダッシュボードを開く", "Mijn dashboard openen"}},
      {"hideWidget", {"Hide floating widget", "Schwebendes Widget ausblenden", "Masquer le widget flottant", "Ocultar el widget flotante", "Ocultar widget flutuante", "フローティングウィジェットを非表示", "Zwevende widget verbergen"}},
      {"showWidget", {"Show floating widget", "Schwebendes Widget einblenden", "Afficher le widget flottant", "Mostrar el widget flotante", "Mostrar widget flutuante", "フローティングウィジェットを表示", "Zwevende widget tonen"}},
      {"pauseTracking", {"Pause tracking", "Erfassung pausieren", "Mettre le suivi en pause", "Pausar el seguimiento", "Pausar rastreamento", "トラッキングを一時停止", "Registratie pauzeren"}},
      {"resumeTracking", {"Resume tracking", "Erfassung fortsetzen", "Reprendre le suivi", "Reanudar el seguimiento", "Retomar rastreamento", "トラッキングを再開", "Registratie hervatten"}},
      {"quit", {"Quit Kestrum", "Kestrum beenden", "Quitter Kestrum", "Salir de Kestrum", "Encerrar o Kestrum", "Kestrumを終了", "Kestrum afsluiten"}},
      {"restartToUpdate", {"Restart to update to {version}", "Neu starten und auf {version} aktualisieren", "Redémarrer pour passer à la version {version}", "Reiniciar para actualizar a {version}", "Reiniciar para atualizar para {version}", "再起動して{version}にアップデート", "Herstarten om bij te werken naar {version}"}},
      {"tooltipStarting", {"Kestrum \u2014 tracking quietly", "Kestrum \u2014 erfasst im Hintergrund", "Kestrum \u2014 suivi discret en cours", "Kestrum \u2014 registrando en segundo plano", "Kestrum \u2014 rastreando em segundo plano", "Kestrum \u2014 バックグラウンドでトラッキング中", "Kestrum \u2014 registreert op de achtergrond"}},
      {"tooltipTracking", {"Kestrum \u2014 tracking", "Kestrum \u2014 erfasst", "Kestrum \u2014 suivi en cours", "Kestrum \u2014 registrando", "Kestrum \u2014 rastreando", "Kestrum \u2014 トラッキング中", "Kestrum \u2014 registreert"}},
      {"tooltipPaused", {"Kestrum \u2014 paused", "Kestrum \u2014 pausiert", "Kestrum \u2014 en pause", "Kestrum \u2014 en pausa", "Kestrum \u2014 pausado", "Kestrum \u2014 一時停止中", "Kestrum \u2014 gepauzeerd"}},
      {"tooltipSignedOut", {"Kestrum \u2014 signed out", "Kestrum \u2014 abgemeldet", "Kestrum \u2014 déconnecté", "Kestrum \u2014 sesión cerrada", "Kestrum \u2014 sessão encerrada", "Kestrum \u2014 サインアウト済み", "Kestrum \u2014 uitgelogd"}},
};

TEST(TrayText, EveryTextOfEveryLocaleByteForByte) {
  ASSERT_EQ(tray_texts().size(), SUPPORTED_LOCALES.size());
  for (std::size_t l = 0; l < SUPPORTED_LOCALES.size(); ++l) {
    const std::string locale(SUPPORTED_LOCALES[l]);
    EXPECT_EQ(tray_texts().at(locale).size(), std::size(kTexts)) << locale;
    for (const auto& [key, texts] : kTexts) EXPECT_EQ(lookup_tray_text(locale, key), texts[l]) << locale << " " << key;
  }
  EXPECT_EQ(lookup_tray_text("fr", "today"), "Aujourd'hui\xC2\xA0: {duration}");
  EXPECT_EQ(lookup_tray_text("en", "tooltipPaused"), "Kestrum \xE2\x80\x94 paused");
}

TEST(TrayText, FallsBackToEnglishThenToTheKey) {
  const std::array<TrayTextSource, 4> sources = {{
      {"en", R"({"quit": "Quit Kestrum", "today": "Today: {duration}", "odd": 5})"},
      {"de", R"(["not", "an", "object"])"},
      {"fr", R"({"quit": "Quitter Kestrum")"},  // cut short: does not parse
      {"ja", R"({"quit": "Kestrumを終了", "n": null})"},
  }};
  const TrayTextTables tables = load_tray_texts(sources);
  EXPECT_TRUE(tables.at("de").empty());
  EXPECT_TRUE(tables.at("fr").empty());
  EXPECT_FALSE(tables.at("en").contains("odd"));  // only string values are taken
  EXPECT_EQ(lookup_tray_text(tables, "de", "quit"), "Quit Kestrum");
  EXPECT_EQ(lookup_tray_text(tables, "fr", "quit"), "Quit Kestrum");
  EXPECT_EQ(lookup_tray_text(tables, "ja", "quit"), "Kestrumを終了");
  EXPECT_EQ(lookup_tray_text(tables, "ja", "today"), "Today: {duration}");
  EXPECT_EQ(lookup_tray_text(tables, "ja", "n"), "n");
  EXPECT_EQ(lookup_tray_text(tables, "xx", "quit"), "Quit Kestrum");
  // The embedded tables: an unknown key in any locale is the key itself.
  EXPECT_EQ(lookup_tray_text("ja", "noSuchKey"), "noSuchKey");
}

TEST(TrayText, PlaceholdersAreFilledEverywhereTheyStand) {
  EXPECT_EQ(tray_text_with("en", "restartToUpdate", "version", "0.3.12"), "Restart to update to 0.3.12");
  EXPECT_EQ(tray_text_with("ja", "restartToUpdate", "version", "0.3.12"), "再起動して0.3.12にアップデート");
  EXPECT_EQ(tray_text_with("fr", "today", "duration", "45 s"), "Aujourd'hui\xC2\xA0: 45 s");
  // Another placeholder, or none in the text: unchanged.
  EXPECT_EQ(tray_text_with("en", "today", "version", "1"), "Today: {duration}");
  EXPECT_EQ(tray_text_with("en", "quit", "version", "1"), "Quit Kestrum");
  // A value holding the placeholder is not filled again; every occurrence is.
  EXPECT_EQ(tray_text_with("en", "{x}{x}", "x", "{x}"), "{x}{x}");
  EXPECT_EQ(tray_text_with("en", "a{x}b{x}", "x", "-"), "a-b-");
}

TEST(TrayText, Durations) {
  const struct {
    std::uint64_t seconds;
    const char* locale;
    const char* text;
  } cases[] = {
      {0, "en", "0s"},
      {59, "en", "59s"},
      {60, "en", "1m"},
      {3599, "en", "59m"},
      {3600, "en", "1h 00m"},
      {3900, "en", "1h 05m"},
      {3725, "de", "1 h 02 min"},
      {7260, "ja", "2時間01分"},
      {45, "fr", "45 s"},
      {300, "nl", "5 min"},
      {59, "ja", "59秒"},
      {600, "ja", "10分"},
      {36000 * 100, "pt-BR", "1000 h 00 min"},
      {3725, "es", "1 h 02 min"},
      {3725, "xx", "1h 02m"},
      {3725, "", "1h 02m"},
      {3725, "DE", "1h 02m"},  // only the exact code picks a column
  };
  for (const auto& c : cases) EXPECT_EQ(tray_duration_text(c.seconds, c.locale), c.text) << c.seconds << " " << c.locale;
}

}  // namespace
}  // namespace kestrum::shell
