// Start with the session: the desktop entry's Exec quoting, the entry written into and removed
// from a real autostart folder (checked by desktop-file-validate), and the one log line of a
// failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/desktop/autostart.h"
#include "platform/linux/desktop/autostart_entry.h"
#include "shell/autostart.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

namespace fs = std::filesystem;
namespace pd = platform::desktop;

TEST(Autostart, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec;  // as written in the file
  } cases[] = {
      {"/usr/bin/kestrum_agent", "/usr/bin/kestrum_agent"},
      {"/opt/My Apps/kestrum_agent", R"("/opt/My Apps/kestrum_agent")"},
      {R"(/opt/say "hi"/k)", R"("/opt/say \\"hi\\"/k")"},
      {R"(/opt/back\slash/k)", R"("/opt/back\\\\slash/k")"},
      {"/opt/100%/k", "/opt/100%%/k"},
      {"/opt/100% sure/k", R"("/opt/100%% sure/k")"},
      {"/opt/$HOME/`x`/k", R"("/opt/\\$HOME/\\`x\\`/k")"},
      {"/opt/it's/k", R"("/opt/it's/k")"},
      {"/opt/a\tb/k", R"("/opt/a\tb/k")"},
      {"/opt/é/k", "/opt/é/k"},
  };
  for (const Case& c : cases) {
    Result<std::string> exec = pd::exec_argument(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  for (std::string bad : {std::string("/opt/a\x01/k"), std::string("/opt/\xff/k")}) {
    EXPECT_FALSE(pd::exec_argument(bad));
  }
}

TEST(Autostart, EntryIsWrittenIntoAMissingFolderAndRemoved) {
  test::TempHome home;
  const fs::path config = home.path() / "config";  // no autostart folder yet
  const fs::path entry = config / "autostart" / "Kestrum.desktop";
  for (std::string exe : {std::string("/opt/kestrum/kestrum_agent"), home.path().string() + "/My \"100%\" \\ apps/k"}) {
    SCOPED_TRACE(exe);
    ASSERT_TRUE(pd::set_login_start(true, config, exe));
    const std::string text = test::read_file(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Kestrum\n")) << text;
    EXPECT_NE(text.find("\nExec=" + *pd::exec_argument(exe) + "\n"), std::string::npos) << text;
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms(0644));
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);  // no temp
    const std::string validate = "desktop-file-validate '" + entry.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << text;
  }
  // Writing again replaces the entry; turning off removes it, and again is harmless.
  ASSERT_TRUE(pd::set_login_start(true, config, "/usr/bin/kestrum_agent"));
  EXPECT_NE(test::read_file(entry).find("\nExec=/usr/bin/kestrum_agent\n"), std::string::npos);
  ASSERT_TRUE(pd::set_login_start(false, config, {}));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(pd::set_login_start(false, config, {}));
}

TEST(Autostart, ProgramEntryUsesTheConfigurationFolderAndTheRunningExecutable) {
  test::TempHome home;
  apply_autostart(false, true);
  const std::string text = test::read_file(home.path() / ".config" / "autostart" / "Kestrum.desktop");
  EXPECT_NE(text.find("\nExec=" + *pd::exec_argument(fs::read_symlink("/proc/self/exe").string()) + "\n"),
            std::string::npos)
      << text;
  apply_autostart(false, false);
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "autostart" / "Kestrum.desktop"));
  EXPECT_EQ(test::log_messages(home), "");
}

TEST(Autostart, FailuresGiveOneLogLine) {
  test::TempHome home;
  const fs::path folder = home.path() / ".config" / "autostart";
  fs::create_directories(folder.parent_path());
  if (::geteuid() == 0) {
    fs::create_directory_symlink("/proc", folder);  // permission bits do not bind root; /proc does
  } else {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0555));
  }
  apply_autostart_now(false, true);
  EXPECT_FALSE(fs::exists(folder / "Kestrum.desktop"));
  // A packaged build whose portal cannot be reached.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str(), 1);
  apply_autostart_now(true, false);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string log = test::log_messages(home);
  const std::size_t first = log.find('\n');
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_TRUE(log.starts_with("autostart enable: write ")) << log;
  EXPECT_TRUE(log.substr(first + 1).starts_with("autostart disable: session bus: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  if (::geteuid() != 0) fs::permissions(folder, fs::perms(0755));
}

}  // namespace
}  // namespace kestrum::shell
