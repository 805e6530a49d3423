// Application names, browser and terminal kinds, and the screen observation of an AI assistant.
#include "capture/app_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrum::capture {
namespace {

TEST(NormalizeAppName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  WhatsApp.Root \t", "WhatsApp"},
      {"whatsapp", "WhatsApp"},
      {"WHATSAPP.ROOT", "WhatsApp"},
      {"Foo.Root", "Foo.Root"},
      {".root", ".root"},
      {"   ", ""},
      {"\u00a0\u3000", ""},  // Unicode white space only
      {"", ""},
      {" Firefox ESR ", "Firefox ESR"},
      {"whatsapp2", "whatsapp2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_app_name(in), out) << in;
}

TEST(AppKinds, BrowsersAndTerminalsByMarkers) {
  struct Case {
    const char* name;
    bool browser;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {"Microsoft Edge", true, false},
      {"msedge", true, false},
      {"Search Archive", true, false},  // "arc" anywhere
      {"Chromium", false, false},       // does not contain "chrome"
      {"Google Chrome", true, false},
      {"Firefox ESR", true, false},
      {"firefox-esr", true, false},
      {"FIREFOX", true, false},
      {"gnome-terminal", false, true},
      {"Terminal", false, true},
      {"Konsole", false, false},  // no marker names it
      {"WindowsTerminal", false, true},
      {"cmd", false, true},
      {"Windows PowerShell", false, true},
      {"Visual Studio Code", false, false},
      {"xterm", false, false},
      {"Alacritty", false, true},
      {"BRAVE", true, false},
      {"ＣＭＤ", false, false},  // full-width letters lower-case to full-width letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_browser_app(c.name), c.browser) << c.name;
    EXPECT_EQ(is_terminal_app(c.name), c.terminal) << c.name;
  }
}

TEST(AppKinds, FullUnicodeLowerCasing) {
  EXPECT_EQ(lower_full("ÉDGE"), "édge");
  EXPECT_TRUE(is_browser_app("EDGE\xff"));  // invalid bytes do not hide a marker
  EXPECT_EQ(lower_full("A\xffZ"), "a\xef\xbf\xbdz");
}

TEST(ScreenSessionId, DocumentedValueAndStability) {
  EXPECT_EQ(screen_session_id("abc"), "screen-ef09e0f4895a251d");
  EXPECT_EQ(screen_session_id("gnome-terminal"), screen_session_id("gnome-terminal"));
  EXPECT_NE(screen_session_id("gnome-terminal"), screen_session_id("Terminal"));
  // Inputs of every length around the 8-byte block size hash without trouble.
  std::string s;
  for (int i = 0; i < 20; ++i, s.push_back('x')) EXPECT_EQ(screen_session_id(s).rfind("screen-", 0), 0u);
}

TEST(ScreenObservation, Table) {
  struct Case {
    const char* name;
    const char* app;
    const char* text;
    bool observed;
    bool working;
  };
  const std::vector<Case> cases = {
      {"working phrase", "Terminal", "* Thinking… (esc to interrupt)", true, true},
      {"working wins over waiting", "Terminal", "? for shortcuts\nesc TO INTERRUPT", true, true},
      {"waiting phrase", "gnome-terminal", "? for shortcuts", true, false},
      {"waiting: claude code banner", "Alacritty", "Welcome to Claude Code!", true, false},
      {"no phrase", "Terminal", "ls -la", false, false},
      {"not a terminal", "Firefox", "esc to interrupt", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto obs = screen_observation(c.app, std::string("window title"), c.text);
    ASSERT_EQ(obs.has_value(), c.observed);
    if (!obs) continue;
    EXPECT_EQ(obs->tool, "claude-code");
    EXPECT_EQ(obs->source, "screen");
    EXPECT_EQ(obs->external_id, screen_session_id(c.app));
    EXPECT_EQ(obs->title, "window title");
    EXPECT_EQ(obs->active, c.working);
    EXPECT_EQ(obs->state, c.working ? probes::SampleState::Working : probes::SampleState::Running);
    EXPECT_FALSE(obs->elapsed_sec);
    EXPECT_FALSE(obs->project_path);
    EXPECT_EQ(obs->tokens, 0u);
    EXPECT_EQ(obs->cost_usd, 0.0);
  }
  EXPECT_FALSE(screen_observation("Terminal", std::nullopt, "esc to interrupt")->title);
}

}  // namespace
}  // namespace kestrum::capture
