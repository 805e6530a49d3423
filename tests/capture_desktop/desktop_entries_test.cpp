// Desktop entries as the X11 backend reads them to name applications.
#include "platform/linux/capture/desktop_entries.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kestrum::platform::linux_capture {
namespace {

TEST(DesktopEntry, ExecProgramBaseName) {
  EXPECT_EQ(exec_program_base("firefox-esr %u"), "firefox-esr");
  EXPECT_EQ(exec_program_base("/usr/lib/firefox-esr/firefox-esr %u"), "firefox-esr");
  EXPECT_EQ(exec_program_base("\"/opt/My App/bin/my app\" --flag"), "my app");
  EXPECT_EQ(exec_program_base("env GDK_BACKEND=x11 LANG=C code --new-window %F"), "code");
  EXPECT_EQ(exec_program_base("  gnome-terminal"), "gnome-terminal");
  EXPECT_EQ(exec_program_base(""), "");
  EXPECT_EQ(exec_program_base("env A=b"), "");
}

TEST(DesktopEntry, ReadsTheMainGroupOnly) {
  auto e = parse_desktop_entry(
      "# comment\n[Desktop Entry]\nType=Application\nName[de]=Rechner\nName = Calculator \n"
      "StartupWMClass=gnome-calculator\nExec=gnome-calculator\nIcon=org.gnome.Calculator\n"
      "[Desktop Action new]\nName=New Window\nExec=other\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Calculator");
  EXPECT_EQ(e->startup_wm_class, "gnome-calculator");
  EXPECT_EQ(e->exec_base, "gnome-calculator");
  EXPECT_EQ(e->icon, "org.gnome.Calculator");
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nName=Gone\nHidden=true\n"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nExec=nameless\n"));
  EXPECT_FALSE(parse_desktop_entry("[Other]\nName=Elsewhere\n"));
  EXPECT_FALSE(parse_desktop_entry(std::string(5000, '\0')));
}

TEST(DesktopEntryIndex, WindowClassBeforeProgramAndEarlierFoldersFirst) {
  test::TempHome home;
  home.write("user/a.desktop", "[Desktop Entry]\nName=User Terminal\nExec=xterm\n");
  home.write("system/a.desktop", "[Desktop Entry]\nName=System Terminal\nExec=xterm\n");
  home.write("system/b.desktop", "[Desktop Entry]\nName=Files\nStartupWMClass=Org.Gnome.Nautilus\nExec=nautilus\n");
  home.write("system/c.desktop", "[Desktop Entry]\nName=By Program\nExec=/usr/bin/nautilus\n");
  home.write("system/notes.txt", "[Desktop Entry]\nName=Not An Entry\nExec=notes\n");
  DesktopEntryIndex index({home.path() / "user", home.path() / "missing", home.path() / "system"});
  auto name = [&](std::optional<std::string> inst, std::optional<std::string> cls, std::string prog) {
    const DesktopEntry* e = index.match(inst, cls, prog);
    return e ? e->name : std::string("-");
  };
  EXPECT_EQ(name(std::nullopt, std::nullopt, "xterm"), "User Terminal");
  EXPECT_EQ(name("org.gnome.nautilus", "org.gnome.Nautilus", "nautilus"), "Files");  // class, any case
  EXPECT_EQ(name("org.gnome.Nautilus", std::nullopt, ""), "Files");                 // or the instance
  EXPECT_EQ(name("other", "Other", "nautilus"), "Files");  // the first file (by name) with that program
  EXPECT_EQ(name(std::nullopt, std::nullopt, "notes"), "-");
  EXPECT_EQ(name(std::nullopt, std::nullopt, ""), "-");
}

}  // namespace
}  // namespace kestrum::platform::linux_capture
