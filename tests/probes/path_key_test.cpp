// Paths compared component by component.
#include "probes/path_key.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/file_info.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

TEST(PathKey, EqualityByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"a/b/", "a/b", true},       {"a//b", "a/b", true},  {"a/./b", "a/b", true},
      {"/a/b/.", "/a/b", true},    {"./a", "a", false},    {"././a", "./a", true},
      {"/a", "a", false},          {"a/../b", "b", false}, {"A/b", "a/b", false},
      {"", ".", false},            {"/", "//", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;

  std::unordered_set<PathKey, PathKeyHash> set;
  set.insert(PathKey("/x/y/"));
  EXPECT_TRUE(set.contains(PathKey("/x//y")));
  EXPECT_EQ(set.begin()->path(), fs::path("/x/y/"));  // the path as first given
}

TEST(PathKey, Parent) {
  struct Case {
    const char* in;
    std::optional<fs::path> parent;
  };
  const Case cases[] = {
      {"/a/b/", "/a"}, {"/a/b/.", "/a"}, {"/a", "/"}, {"/", std::nullopt}, {"", std::nullopt},
      {"a", ""},       {"./a", "."},     {"a/..", "a"},
  };
  for (const Case& c : cases) {
    auto p = path_parent(c.in);
    ASSERT_EQ(p.has_value(), c.parent.has_value()) << c.in;
    if (p) {
      EXPECT_TRUE(same_path(*p, *c.parent)) << c.in << " -> " << *p;
    }
  }
}

TEST(PathKey, NulNamesNothing) {
  kestrum::test::TempHome home;
  home.write("a", "x");
  const fs::path with_nul(home.path().native() + fs::path::string_type{'/', 'a', '\0', 'b'});
  EXPECT_TRUE(path_has_nul(with_nul));
  EXPECT_FALSE(path_has_nul(home.path() / "a"));
  EXPECT_TRUE(platform::file_info(home.path() / "a", true));
  EXPECT_FALSE(platform::file_info(with_nul, true));
  EXPECT_FALSE(platform::list_dir(fs::path(home.path().native() + fs::path::string_type(1, '\0'))));
}

TEST(PathKey, Utf8Conversions) {
  EXPECT_EQ(core::path_to_utf8_lossy(core::path_from_utf8("/ok/caf\u00E9")), "/ok/caf\u00E9");
  EXPECT_EQ(core::path_from_utf8("/x/\u00E9").filename(), core::path_from_utf8("\u00E9"));
#ifdef _WIN32
  EXPECT_EQ(core::path_from_utf8("/x/\u00E9").native(), L"/x/\u00E9");
#else
  EXPECT_EQ(core::path_from_utf8("/x/\u00E9").native(), "/x/\u00E9");
  EXPECT_EQ(core::path_to_utf8_lossy(fs::path("/bad/\xff")), "/bad/\uFFFD");
#endif
}

}  // namespace
}  // namespace kestrum::probes
