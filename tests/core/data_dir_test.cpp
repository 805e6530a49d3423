// The data folder and atomic writes.
#include "core/data_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include "platform/fs.h"
#include "platform/known_folders.h"
#include "support/temp_home.h"
#include "support/env.h"

namespace kestrum::core {
namespace {

TEST(DataDir, FollowsHome) {
  test::TempHome home;
  EXPECT_EQ(data_dir(), home.path() / ".config" / "kestrum");
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
  if (test::kHasPermissionBits) {
    EXPECT_EQ(test::mode_of(home.data_dir()), 0700u);
  }
}

#ifndef _WIN32
TEST(DataDir, FollowsXdgVariables_Linux) {
  test::TempHome home;
  kestrum::test::set_env("XDG_CONFIG_HOME", home.path() / "cfg");
  EXPECT_EQ(data_dir(), home.path() / "cfg" / "kestrum");
  kestrum::test::set_env("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(data_dir(), home.path() / ".config" / "kestrum");
  kestrum::test::unset_env("XDG_CONFIG_HOME");

  kestrum::test::set_env("XDG_DATA_HOME", home.path() / "data");
  EXPECT_EQ(platform::local_app_data_dir(), home.path() / "data");
  kestrum::test::unset_env("XDG_DATA_HOME");
  EXPECT_EQ(platform::local_app_data_dir(), home.path() / ".local" / "share");
}
#endif

TEST(DataDir, RecreatedWhenDeleted) {
  test::TempHome home;
  (void)data_dir();
  std::filesystem::remove_all(home.data_dir());
  (void)data_dir();
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir()));
}

TEST(WriteAtomic, ReplacesContentPrivately) {
  test::TempHome home;
  const auto target = data_dir() / "config.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_EQ(test::read_file(target), "");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json.tmp"));
  if (test::kHasPermissionBits) {
    EXPECT_EQ(test::mode_of(target), 0600u);
  }

  // A stale temporary file with wider permissions is truncated, reused and made private.
  home.write(".config/kestrum/config.json.tmp", "stale stale stale");
  std::filesystem::permissions(home.data_dir() / "config.json.tmp", std::filesystem::perms::all);
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(test::read_file(target), "two");
  if (test::kHasPermissionBits) {
    EXPECT_EQ(test::mode_of(target), 0600u);
  }
}

TEST(WriteAtomic, FailureLeavesTheTargetAlone) {
  test::TempHome home;
  const auto target = data_dir() / "x.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  std::filesystem::create_directory(home.data_dir() / "x.json.tmp");
  EXPECT_FALSE(write_atomic(target, "new"));
  EXPECT_EQ(test::read_file(target), "old");
  // Into a folder that does not exist: the open fails and no temporary file appears.
  Status missing = write_atomic(home.path() / "nope" / "f.json", "x");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error_text(), test::no_such_folder_text());
}

// What a program that ended halfway through a write left: every regular "*.tmp" goes at the next
// start; anything else stays.
TEST(DataDir, TemporaryFilesOfAnEarlierRunAreRemoved) {
  test::TempHome home;
  const auto dir = data_dir();
  for (const char* name : {"config.json.tmp", "pending-upload.json.tmp", "write-check.tmp", "crash-17.json.tmp"}) {
    home.write(std::string(".config/kestrum/") + name, "{\"device_token\":\"secret\"}");
  }
  home.write(".config/kestrum/config.json", "{}");
  home.write(".config/kestrum/notes.tmp.txt", "kept");
  home.write(".config/kestrum/folder.tmp/inside", "kept");
  remove_temporary_files(dir);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "folder.tmp", "notes.tmp.txt"}));
  EXPECT_EQ(test::read_file(dir / "folder.tmp" / "inside"), "kept");
  remove_temporary_files(home.path() / "missing");  // no folder: nothing happens
}

TEST(Platform, ReadFileAndExecutablePath) {
  test::TempHome home;
  auto p = home.write("f.bin", std::string("a\0b", 3));
  Result<std::string> r = platform::read_file(p);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string("a\0b", 3));
  EXPECT_FALSE(platform::read_file(home.path()));
  EXPECT_FALSE(platform::read_file(home.path() / "missing"));
  EXPECT_TRUE(platform::path_missing(home.path() / "missing"));
  EXPECT_FALSE(platform::path_missing(p));
  // A NUL byte would cut the path short at the system call: such a path names nothing.
  const std::filesystem::path cut = p.string() + std::string("\0x", 2);
  EXPECT_FALSE(platform::read_file(cut));
  EXPECT_TRUE(platform::path_missing(cut));
  EXPECT_FALSE(platform::write_private_file(cut, "x", false));
  auto exe = platform::current_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(std::filesystem::exists(*exe));
}

// A named pipe or a device is not a file to read: refused at once, not waited on.
#ifdef _WIN32
TEST(Platform, ReadFileRefusesAPipeOrADevice_Windows) {
  const std::wstring name = L"\\\\.\\pipe\\kestrum-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::read_file(std::filesystem::path(name)));
  ::CloseHandle(pipe);
  EXPECT_FALSE(platform::read_file(std::filesystem::path(L"NUL")));
}

// A profile on a drive that is not there (a removed disk, a share not mapped at this log-on): the
// data folder cannot be made, a write answers the system's reason, nothing is written anywhere.
TEST(DataDir, OnAMissingDriveEveryWriteAnswersTheSystemsReason_Windows) {
  const std::filesystem::path root = test::missing_drive_folder();
  ASSERT_FALSE(root.empty()) << "every drive letter is in use";
  test::TempHome home;  // puts the system's profile back at the end
  platform::set_profile_root_for_testing(root);
  const std::filesystem::path dir = data_dir();  // tries to make it, answers the path all the same
  EXPECT_EQ(dir, root / ".config" / "kestrum");

  Status made = platform::create_private_dirs(dir);
  ASSERT_FALSE(made);
  EXPECT_PRED1(test::is_missing_drive_text, made.error_text());
  Status written = write_atomic(dir / "config.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_PRED1(test::is_missing_drive_text, written.error_text());
  Status appended = platform::append_private_file(dir / "agent.log", "line\n");
  ASSERT_FALSE(appended);
  EXPECT_PRED1(test::is_missing_drive_text, appended.error_text());
  EXPECT_FALSE(platform::read_file(dir / "config.json"));
  EXPECT_TRUE(platform::path_missing(dir / "config.json"));
  EXPECT_TRUE(platform::path_missing(dir));
}
#else
// A file-size limit stands in for a disk that fills: the write fails midway. Neither that nor a
// rename that fails leaves a temporary file behind; the writability check says why it failed.
TEST(WriteAtomic, FailedWritesLeaveNoTemporaryFile_Linux) {
  test::TempHome home;
  const auto dir = data_dir();
  ASSERT_TRUE(write_atomic(dir / "x.json", "old"));
  EXPECT_TRUE(check_writable(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "write-check.tmp"));

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status full = write_atomic(dir / "x.json", std::string(5000, 'x'));
  Status probe = check_writable(dir);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error_text(), std::strerror(EFBIG));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error_text(), std::strerror(EFBIG));
  EXPECT_EQ(test::read_file(dir / "x.json"), "old");

  home.write(".config/kestrum/d.json/inside", "");  // a folder where the file should go
  EXPECT_FALSE(write_atomic(dir / "d.json", "new"));
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

// The removal goes by name: the stale file is never opened (its token is never read), and a
// link named like one is left alone with what it points at.
TEST(DataDir, TemporaryFilesAreRemovedUnopened_Linux) {
  test::TempHome home;
  const auto dir = data_dir();
  home.write(".config/kestrum/config.json.tmp", "{\"device_token\":\"secret\"}");
  home.write("elsewhere.json", "theirs");
  std::filesystem::create_symlink(home.path() / "elsewhere.json", dir / "link.tmp");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_ACCESS | IN_DELETE), 0);
  remove_temporary_files(dir);
  std::vector<std::string> events;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Events without a name are the folder's own: its listing opens and reads it.
      if (event->len > 0) {
        const char* what = (event->mask & IN_DELETE) != 0 ? "delete " : (event->mask & IN_OPEN) != 0 ? "open " : "read ";
        events.push_back(what + std::string(event->name));
      }
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(events, std::vector<std::string>{"delete config.json.tmp"});
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tmp"));
  EXPECT_EQ(test::read_file(home.path() / "elsewhere.json"), "theirs");
}

TEST(Platform, ReadFileRefusesANamedPipe_Linux) {
  test::TempHome home;
  const auto fifo = home.path() / "pipe";
  ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
  EXPECT_FALSE(platform::read_file(fifo));
}
#endif

}  // namespace
}  // namespace kestrum::core
