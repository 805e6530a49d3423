// The running executable's path, and file calls on names beyond ASCII.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/utf8.h"
#include "platform/file_info.h"
#include "platform/file_read.h"
#include "support/temp_home.h"

namespace kestrum::platform {
namespace {

#ifndef _WIN32
TEST(ExecutablePath, FromTheLinkWithoutTheDeletedMark_Linux) {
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
}
#endif

TEST(ExecutablePath, OfThisProgram) {
  Result<std::filesystem::path> self = current_exe_path();
  ASSERT_TRUE(self) << self.error_text();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(std::filesystem::exists(*self));
}

// UTF-8 inside, the system's own form at the boundary: a name in three scripts survives writing,
// reading, listing and metadata.
TEST(Files, NamesBeyondAscii) {
  test::TempHome home;
  const std::string folder_text = "donn\xC3\xA9" "es-\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
  const std::string file_text = "\xE6\x97\xA5\xE6\x9C\xAC-caf\xC3\xA9.jsonl";
  const std::filesystem::path folder = home.path() / path_from_utf8(folder_text);
  ASSERT_TRUE(create_private_dirs(folder));
  const std::filesystem::path file = folder / path_from_utf8(file_text);
  ASSERT_TRUE(write_private_file(file, "{\"a\":1}\n", true));
  ASSERT_TRUE(append_private_file(file, "{\"b\":2}\n"));

  Result<std::string> content = read_file(file);
  ASSERT_TRUE(content) << content.error_text();
  EXPECT_EQ(*content, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_FALSE(path_missing(file));
  EXPECT_EQ(path_to_utf8_lossy(file.filename()), file_text);

  Result<std::vector<DirEntry>> entries = list_dir(folder);
  ASSERT_TRUE(entries) << entries.error_text();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(path_to_utf8_lossy(std::filesystem::path((*entries)[0].name)), file_text);
  EXPECT_EQ((*entries)[0].kind, EntryKind::kOther);

  const auto info = file_info(file, true);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->is_dir);
  EXPECT_EQ(info->size, 16u);
  const auto folder_info = file_info(folder, false);
  ASSERT_TRUE(folder_info);
  EXPECT_TRUE(folder_info->is_dir);

  Result<ReadOnlyFile> opened = ReadOnlyFile::open(file);
  ASSERT_TRUE(opened) << opened.error_text();
  char tail[8];
  Result<std::size_t> n = opened->read_at(8, tail, sizeof tail);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(tail, *n), "{\"b\":2}\n");
}

// The rename an install ends with: the new file takes the old one's name, whether or not the old
// one is a running program (that case is the self-install test's).
TEST(Files, ReplaceRunningFileReplaces) {
  test::TempHome home;
  ASSERT_TRUE(write_private_file(home.path() / "new", "new", false));
  ASSERT_TRUE(write_private_file(home.path() / "target", "old", false));
  ASSERT_TRUE(replace_running_file(home.path() / "new", home.path() / "target", home.path() / ".target.old"));
  EXPECT_EQ(*read_file(home.path() / "target"), "new");
  EXPECT_TRUE(path_missing(home.path() / "new"));
  EXPECT_FALSE(replace_running_file(home.path() / "missing", home.path() / "target", home.path() / ".target.old"));
  EXPECT_EQ(*read_file(home.path() / "target"), "new");
}

}  // namespace
}  // namespace kestrum::platform
