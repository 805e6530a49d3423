// The release manifest's reader and the version rule.
#include "sync/release_manifest.h"

#include <gtest/gtest.h>

namespace kestrum::sync::release {
namespace {

TEST(VersionTriple, ReadsOnlyThreeDecimalParts) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> want;
  };
  const Case cases[] = {
      {"0.4.0", VersionTriple{0, 4, 0}},
      {"v0.4.0", VersionTriple{0, 4, 0}},
      {"vvv1.2.3", VersionTriple{1, 2, 3}},
      {" \t0.3.10\n", VersionTriple{0, 3, 10}},
      {"\u00a0v1.0.0\u3000", VersionTriple{1, 0, 0}},  // Unicode white space is trimmed too
      {"+1.+2.+3", VersionTriple{1, 2, 3}},
      {"007.0.18446744073709551615", VersionTriple{7, 0, 18446744073709551615ull}},
      {"0.4", std::nullopt},
      {"0.4.0.1", std::nullopt},
      {"0.4.0-beta", std::nullopt},
      {"V0.4.0", std::nullopt},
      {"v 0.4.0", std::nullopt},
      {"0..4", std::nullopt},
      {"0.4.", std::nullopt},
      {"0.-4.0", std::nullopt},
      {"0.++4.0", std::nullopt},
      {"0.+.0", std::nullopt},
      {"0. 4.0", std::nullopt},
      {"0.4.18446744073709551616", std::nullopt},  // overflow
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.want) << c.text;
  // Parts compare as numbers.
  EXPECT_LT(*parse_version_triple("0.3.9"), *parse_version_triple("0.3.10"));
  EXPECT_LT(*parse_version_triple("0.3.10"), *parse_version_triple("0.4.0"));
}

TEST(Manifest, ReadsPlatformsByKeyWithTheLaterDuplicateCounting) {
  Result<Manifest> m = parse_manifest(R"({"version":"0.4.0","notes":"x","platforms":{
      "linux-x86_64":{"url":"a","signature":"s1","sha":"ignored"},
      "windows-x86_64":{"url":"w","signature":"sw"},
      "linux-x86_64":{"url":"b","signature":"s2"}}})");
  ASSERT_TRUE(m) << m.error_text();
  EXPECT_EQ(m->version, "0.4.0");
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("linux-x86_64"), (PlatformEntry{"b", "s2"}));
#ifdef _WIN32
  EXPECT_EQ(platform_key(), "windows-x86_64");
#else
  EXPECT_EQ(platform_key(), "linux-x86_64");
#endif
}

TEST(Manifest, ReaderErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"<html>", "expected value at line 1 column 1"},
      {"nope", "expected ident at line 1 column 2"},
      {R"({"platforms":{}})", "missing field `version` at line 1 column 16"},
      {R"({"version":"1.0.0"})", "missing field `platforms` at line 1 column 19"},
      {R"({"version":"1.0.0","version":"2.0.0","platforms":{}})", "duplicate field `version` at line 1 column 28"},
      {R"({"version":1,"platforms":{}})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1","platforms":[]})", "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"version":"1","platforms":{"linux-x86_64":{"url":"u"}}})",
       "missing field `signature` at line 1 column 54"},
      {R"({"version":"1","platforms":{"linux-x86_64":"u"}})",
       "invalid type: string, expected struct PlatformEntry at line 1 column 46"},
      {R"({"version":"1","platforms":{}} x)", "trailing characters at line 1 column 32"},
  };
  for (const Case& c : cases) {
    Result<Manifest> m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error_text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kestrum::sync::release
