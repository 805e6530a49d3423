#include <gtest/gtest.h>

#include "shell/tray_locale.h"

namespace kestrum::shell {
namespace {

TEST(NegotiateLocale, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"pt_br", "pt-BR"}, {"  DE \t", "de"}, {"EN-us", "en"}, {"pt-PT", "pt-BR"}, {"pt", "pt-BR"},
      {"de-AT", "de"},    {"ja", "ja"},      {"nl_NL", "nl"}, {"zh-CN", std::nullopt}, {"", std::nullopt},
      {"-", std::nullopt}, {"xx-YY", std::nullopt}, {"english", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(negotiate_locale(text), want) << text;
}

TEST(TrayLocale, ServerSlotWinsAndWakesOnlyOnChange) {
  TrayLocale t;
  int wakes = 0, later_wakes = 0;
  t.set_refresher_wake([&] { ++wakes; });
  t.set_refresher_wake([&] { ++later_wakes; });  // the first refresher's wake stays
  EXPECT_EQ(t.current(), "en");

  t.set_ui("xx-YY");  // unsupported: nothing changes
  EXPECT_EQ(t.current(), "en");
  EXPECT_EQ(wakes, 0);
  t.set_ui("fr-CA");
  EXPECT_EQ(t.current(), "fr");
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(t.server_locale());

  t.set_server("de");
  EXPECT_EQ(t.current(), "de");
  EXPECT_EQ(wakes, 2);
  t.set_ui("ja");  // the server's choice stands: no change, no wake
  EXPECT_EQ(t.current(), "de");
  EXPECT_EQ(wakes, 2);
  t.set_server("de-DE");
  EXPECT_EQ(wakes, 2);

  t.set_server(std::nullopt);  // cleared: the frontend's choice comes back
  EXPECT_EQ(t.current(), "ja");
  EXPECT_EQ(wakes, 3);
  t.set_server("zh");  // unsupported clears as well
  EXPECT_FALSE(t.server_locale());
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(later_wakes, 0);
}

}  // namespace
}  // namespace kestrum::shell
