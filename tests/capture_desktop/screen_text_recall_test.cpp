// The text engine reads the fixtures' screenshots of real programs (tests/fixtures/screen_text)
// with at least the word recall it had before its reading was made cheaper: a cheaper reading
// that loses words fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/screen_text.h"
#include "screen_text_fixtures.h"

namespace kestrum::capture {
namespace {

// The share of each fixture's words read before dark pictures were inverted (light text read by
// inverting line by line), rounded down.
const std::map<std::string, double> kRecallFloor = {
    {"editor_code", 0.8950},      {"terminal_build_log", 0.8803}, {"browser_prose", 0.9906},
    {"browser_settings", 0.9484}, {"browser_dark", 0.7142},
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

}  // namespace
}  // namespace kestrum::capture
