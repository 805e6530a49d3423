// UTF-8 validation and lossy repair, and Unicode trimming.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace kestrum::core {
namespace {

TEST(Utf8, ValidationAndLossyRepair) {
  struct Case {
    std::string_view input;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong: two replacements
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                            // truncated: one replacement
      {"\xE2\x82" "A", false, "\xEF\xBF\xBD" "A"},
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.input), c.lossy);
  }
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\u3000\u00A0x\u2003"), "x");
  EXPECT_EQ(trim_unicode_space("\u200Bx"), "\u200Bx");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("   "), "");
}

}  // namespace
}  // namespace kestrum::core
