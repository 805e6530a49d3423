// The text engine reads the fixtures' screenshots of real programs (tests/fixtures/screen_text)
// with at least the word recall it had before its reading was made cheaper: a cheaper reading
// that loses words fails here. One engine reading several windows in turn reads each as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "platform/screen_text.h"
#include "screen_text_fixtures.h"

namespace kestrum::capture {
namespace {

// The share of each fixture's words read before dark pictures were inverted (light text read by
// inverting line by line), rounded down; the later terminal's as the whole window was read before
// lines were remembered.
const std::map<std::string, double> kRecallFloor = {
    {"editor_code", 0.8950},      {"terminal_build_log", 0.8803}, {"terminal_build_log_next", 0.8283},
    {"browser_prose", 0.9906},    {"browser_settings", 0.9484},   {"browser_dark", 0.7142},
};

class ScreenTextRecall : public ::testing::TestWithParam<std::string> {};

TEST_P(ScreenTextRecall, KeepsTheWordsOfTheScreen) {
  const std::string name = GetParam();
  auto fixture = test::load_screen_text_fixture(name);
  ASSERT_TRUE(fixture) << "cannot read the fixture " << name;
  auto engine = platform::create_text_engine();
  ASSERT_TRUE(engine) << "the English data of the text engine is installed by scripts/install-deps";
  auto text = engine->recognize(fixture->pixels);
  ASSERT_TRUE(text) << text.error_text();
  const double recall = test::word_recall(fixture->words, *text);
  std::printf("%s: recall %.4f, in order %.4f\n", name.c_str(), recall, test::ordered_word_recall(fixture->words, *text));
  EXPECT_GE(recall, kRecallFloor.at(name)) << *text;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScreenTextRecall, ::testing::ValuesIn(test::kScreenTextFixtures),
                         [](const auto& info) { return info.param; });

std::string read_fixture(platform::TextEngine& engine, const test::ScreenTextFixture& fixture) {
  auto text = engine.recognize(fixture.pixels);
  EXPECT_TRUE(text) << text.error_text();
  return text ? *text : std::string();
}

// One engine reading window after window, as on the capture thread: each reading is the window in
// front as a fresh engine reads it, never lines remembered from a window that has gone, and a
// window shown again reads as it did.
TEST(ScreenTextMemory, ReadsOnlyTheWindowInFront) {
  auto form = test::load_screen_text_fixture("browser_settings");
  auto dark = test::load_screen_text_fixture("browser_dark");
  ASSERT_TRUE(form && dark);
  auto fresh = [](const test::ScreenTextFixture& f) { return read_fixture(*platform::create_text_engine(), f); };
  const std::string form_text = fresh(*form), dark_text = fresh(*dark);
  ASSERT_FALSE(test::screen_words(form_text).empty());
  auto engine = platform::create_text_engine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(read_fixture(*engine, *form), form_text);
  EXPECT_EQ(read_fixture(*engine, *form), form_text);  // unchanged
  EXPECT_EQ(read_fixture(*engine, *dark), dark_text);
  EXPECT_EQ(read_fixture(*engine, *form), form_text);
  // A window with nothing on it: no words at all.
  test::ScreenTextFixture blank = *form;
  std::fill(blank.pixels.bgrx.begin(), blank.pixels.bgrx.end(), std::uint8_t{0xf8});
  EXPECT_TRUE(test::screen_words(read_fixture(*engine, blank)).empty());
}

// The terminal a moment later, its log scrolled up by a test run's lines: the new lines' words are
// read, the lines that scrolled away are gone, and the whole keeps the words a first reading finds.
TEST(ScreenTextMemory, ReadsTheLinesThatChanged) {
  auto before = test::load_screen_text_fixture("terminal_build_log");
  auto after = test::load_screen_text_fixture("terminal_build_log_next");
  ASSERT_TRUE(before && after);
  auto engine = platform::create_text_engine();
  ASSERT_TRUE(engine);
  EXPECT_NE(read_fixture(*engine, *before).find("parallel"), std::string::npos);
  const std::string text = read_fixture(*engine, *after);
  const auto words = test::screen_words(text);
  for (const char* word : {"RetriesAfterTimeout", "Failure", "attempts", "actual", "912"})
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word << " not in\n" << text;
  // "parallel" was only on the first line, which scrolled away.
  EXPECT_EQ(std::find(words.begin(), words.end(), "parallel"), words.end()) << text;
  EXPECT_GE(test::word_recall(after->words, text), kRecallFloor.at("terminal_build_log_next")) << text;
}

// The page of prose scrolled under the browser's fixed bars (the page's rows from just below them
// moved up, blank rows coming in at the bottom): the heading and the byline that scrolled out are
// no longer read, and every line still shown is, the one that moved up against the bars included.
TEST(ScreenTextMemory, ReadsAPageScrolledUnderFixedBars) {
  auto page = test::load_screen_text_fixture("browser_prose");
  ASSERT_TRUE(page);
  test::ScreenTextFixture scrolled = *page;
  const std::size_t row = static_cast<std::size_t>(page->pixels.width) * 4;
  const int top = 130, shift = 100;  // the page starts below the bars; the heading and byline go
  auto& px = scrolled.pixels.bgrx;
  std::copy(page->pixels.bgrx.begin() + (top + shift) * row, page->pixels.bgrx.end(), px.begin() + top * row);
  std::fill(px.end() - shift * row, px.end(), std::uint8_t{0xff});
  const std::string fresh = read_fixture(*platform::create_text_engine(), scrolled);
  auto engine = platform::create_text_engine();
  ASSERT_TRUE(engine);
  const std::string first = read_fixture(*engine, *page);
  for (const char* word : {"Written", "Maren", "Holt"}) EXPECT_NE(first.find(word), std::string::npos) << first;
  const std::string text = read_fixture(*engine, scrolled);
  for (const char* word : {"Written", "Maren", "Holt"}) EXPECT_EQ(text.find(word), std::string::npos) << text;
  // Every word a fresh engine reads there (lines kept from the first reading may add a few it
  // misses, such as the bar's title).
  EXPECT_EQ(test::word_recall(fresh, text), 1.0) << text << "\n---- fresh engine:\n" << fresh;
}

}  // namespace
}  // namespace kestrum::capture
