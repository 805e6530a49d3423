// The running executable's path, and file calls on names beyond ASCII and (Windows) on paths past
// MAX_PATH.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/utf8.h"
#include "platform/file_info.h"
#include "platform/file_read.h"
#include "support/temp_home.h"

#ifdef _WIN32
#include "core/data_dir.h"
#include "platform/file_ops.h"
#include "platform/windows/win_util.h"
#endif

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

// Makes `folder`, writes `file` in it (its only file) and reads it back whole, at an offset, through
// the listing and through its metadata.
void expect_file_calls_work(const std::filesystem::path& folder, const std::filesystem::path& name) {
  ASSERT_TRUE(create_private_dirs(folder));
  const std::filesystem::path file = folder / name;
  ASSERT_TRUE(write_private_file(file, "{\"a\":1}\n", true));
  ASSERT_TRUE(append_private_file(file, "{\"b\":2}\n"));

  Result<std::string> content = read_file(file);
  ASSERT_TRUE(content) << content.error_text();
  EXPECT_EQ(*content, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_FALSE(path_missing(file));
  EXPECT_TRUE(path_missing(folder / "none"));

  Result<std::vector<DirEntry>> entries = list_dir(folder);
  ASSERT_TRUE(entries) << entries.error_text();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, name.native());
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

// UTF-8 inside, the system's own form at the boundary: a name in three scripts survives writing,
// reading, listing and metadata.
TEST(Files, NamesBeyondAscii) {
  test::TempHome home;
  const std::string folder_text = "donn\xC3\xA9" "es-\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
  const std::string file_text = "\xE6\x97\xA5\xE6\x9C\xAC-caf\xC3\xA9.jsonl";
  const std::filesystem::path folder = home.path() / core::path_from_utf8(folder_text);
  ASSERT_NO_FATAL_FAILURE(expect_file_calls_work(folder, core::path_from_utf8(file_text)));
  Result<std::vector<DirEntry>> entries = list_dir(folder);
  ASSERT_TRUE(entries && entries->size() == 1);
  EXPECT_EQ(core::path_to_utf8_lossy(std::filesystem::path((*entries)[0].name)), file_text);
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

#ifdef _WIN32
// A folder name of `n` letters, so paths of a chosen length are easy to build.
std::wstring segment(wchar_t letter, std::size_t n) { return std::wstring(n, letter); }

TEST(LongPaths, TheFormHandedToTheSystem_Windows) {
  const std::wstring a = segment(L'a', 120);
  const std::wstring b = segment(L'b', 120);
  const std::wstring c = segment(L'c', 40);
  struct Case {
    const char* what;
    std::wstring given;
    std::wstring handed;
  };
  const Case cases[] = {
      {"short path", L"C:\\Users\\me\\kestrum\\config.json", L"C:\\Users\\me\\kestrum\\config.json"},
      {"short path keeps its slashes and dots", L"C:/Users/me/./x/../config.json",
       L"C:/Users/me/./x/../config.json"},
      {"long path", L"C:\\" + a + L"\\" + b + L"\\" + c + L"\\s.jsonl",
       L"\\\\?\\C:\\" + a + L"\\" + b + L"\\" + c + L"\\s.jsonl"},
      {"long path with slashes, '.' and '..'", L"C:/" + a + L"/./" + b + L"/x/../" + c + L"/s.jsonl",
       L"\\\\?\\C:\\" + a + L"\\" + b + L"\\" + c + L"\\s.jsonl"},
      {"long UNC path", L"\\\\server\\share\\" + a + L"\\" + b + L"\\" + c,
       L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\" + c},
      {"long UNC path with slashes", L"//server/share/" + a + L"/" + b + L"/" + c,
       L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\" + c},
      {"long UNC path does not climb above its share", L"\\\\server\\share\\..\\" + a + L"\\" + b + L"\\" + c,
       L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\" + c},
      {"already extended", L"\\\\?\\C:\\" + a + L"\\..\\" + b + L"\\" + c + L"\\" + a,
       L"\\\\?\\C:\\" + a + L"\\..\\" + b + L"\\" + c + L"\\" + a},
      {"extended UNC", L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\" + c,
       L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\" + c},
      {"device path", L"\\\\.\\pipe\\" + a + L"\\" + b + L"\\" + c, L"\\\\.\\pipe\\" + a + L"\\" + b + L"\\" + c},
      {"short device path", L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"empty", L"", L""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    EXPECT_EQ(win::system_path(std::filesystem::path(one.given)), one.handed);
  }

  // A relative path is completed from the current folder once that makes it long.
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::wstring relative = a + L"\\" + b + L"\\" + c;
  EXPECT_EQ(win::system_path(std::filesystem::path(relative)),
            L"\\\\?\\" + (cwd / relative).lexically_normal().native());
  EXPECT_EQ(win::system_path(std::filesystem::path(L"kestrum\\config.json")), L"kestrum\\config.json");
}

TEST(LongPaths, WhatTheSystemHandsBackBecomesAnOrdinaryPath_Windows) {
  EXPECT_EQ(win::ordinary_path(L"\\\\?\\C:\\Users\\me\\k.exe"), std::filesystem::path(L"C:\\Users\\me\\k.exe"));
  EXPECT_EQ(win::ordinary_path(L"\\\\?\\UNC\\srv\\share\\k.exe"), std::filesystem::path(L"\\\\srv\\share\\k.exe"));
  EXPECT_EQ(win::ordinary_path(L"C:\\Users\\me"), std::filesystem::path(L"C:\\Users\\me"));
  const std::wstring volume = L"\\\\?\\Volume{0b6a2c1e-0000-0000-0000-100000000000}\\k.exe";
  EXPECT_EQ(win::ordinary_path(volume), std::filesystem::path(volume));
}

// Removes a folder in the extended form, with all it holds.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring inner = dir + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(inner);
      } else {
        ::DeleteFileW(inner.c_str());
      }
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// The home's own clean-up goes through the C runtime, which stops at MAX_PATH: the deep folder is
// removed first, after everything open in it is closed.
struct RemovedAtEnd {
  std::filesystem::path dir;
  ~RemovedAtEnd() { remove_tree(L"\\\\?\\" + dir.lexically_normal().native()); }
};

// Every file call of the layer on a folder nested past 300 characters.
TEST(LongPaths, FilesDeeperThanMaxPath_Windows) {
  test::TempHome home;
  const RemovedAtEnd deep{home.path() / segment(L'p', 100)};
  std::filesystem::path dir = home.path();
  for (wchar_t letter : {L'p', L'q', L'r'}) dir /= segment(letter, 100);
  ASSERT_GT(dir.native().size(), 300u);

  ASSERT_NO_FATAL_FAILURE(expect_file_calls_work(dir, L"session.jsonl"));
  const std::filesystem::path file = dir / "session.jsonl";
  Result<ReadOnlyFile> opened = ReadOnlyFile::open(file);  // held open while the file is replaced
  ASSERT_TRUE(opened) << opened.error_text();
  const auto info = file_info_native(file.native(), false);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 16u);
  FileIdentity dir_identity;
  Result<std::vector<DirEntry>> entries = list_dir(dir, &dir_identity);
  ASSERT_TRUE(entries) << entries.error_text();
  EXPECT_EQ(entries->size(), 1u);
  EXPECT_EQ(file_info(dir, false)->identity, dir_identity);
  EXPECT_TRUE(make_dir_private(dir));

  ASSERT_TRUE(core::write_atomic(dir / "config.json", "{\"v\":1}"));
  ASSERT_TRUE(core::write_atomic(dir / "config.json", "{\"v\":2}"));
  EXPECT_EQ(*read_file(dir / "config.json"), "{\"v\":2}");

  Result<OutputFile> out = OutputFile::create(dir / "out.bin", std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write);
  ASSERT_TRUE(out) << out.error_text();
  ASSERT_TRUE(out->write("bytes"));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(*read_file(dir / "out.bin"), "bytes");

  Result<std::optional<FileLock>> lock = try_lock_file(dir / "agent.lock");
  ASSERT_TRUE(lock) << lock.error_text();
  EXPECT_TRUE(lock->has_value());
  Result<std::optional<FileLock>> second = try_lock_file(dir / "agent.lock");
  ASSERT_TRUE(second) << second.error_text();
  EXPECT_FALSE(second->has_value());  // held by the first

  ASSERT_TRUE(replace_running_file(dir / "out.bin", file, dir / ".session.jsonl.old"));
  EXPECT_EQ(*read_file(file), "bytes");
  EXPECT_TRUE(path_missing(dir / "out.bin"));
}
#endif

}  // namespace
}  // namespace kestrum::platform
