// The running executable's path from the system's link to it.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kestrum::platform {
namespace {

TEST(ExecutablePath, FromTheLinkWithoutTheDeletedMark) {
  test::TempHome home;
  const std::filesystem::path link = home.path() / "exe";
  std::filesystem::create_symlink("/opt/kestrum/kestrum-agent (deleted)", link);
  Result<std::filesystem::path> path = executable_path_from_link(link);
  ASSERT_TRUE(path) << path.error_text();
  EXPECT_EQ(*path, "/opt/kestrum/kestrum-agent");

  // No link: the system's reason, not a text of our own.
  path = executable_path_from_link(home.path() / "missing");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error_text(), "No such file or directory");

  Result<std::filesystem::path> self = current_exe_path();
  ASSERT_TRUE(self) << self.error_text();
  EXPECT_TRUE(std::filesystem::exists(*self));
}

}  // namespace
}  // namespace kestrum::platform
