// The frontend command access table: exactly the granted framework commands, for the windows
// "main" and "mini" and the application's own pages only, with the refusal text.
#include "app/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace kestrum::app {
namespace {

constexpr std::string_view kOwn = "kestrum://localhost";

TEST(AccessTable, HoldsTheGrantedCommandsSortedByFacility) {
  const auto& table = access_table();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const AccessEntry& a, const AccessEntry& b) { return a.command < b.command; }));
  std::map<std::string, int> per_facility;
  for (const AccessEntry& e : table) {
    ASSERT_TRUE(e.command.starts_with("plugin:")) << e.command;
    std::size_t bar = e.command.find('|');
    ASSERT_NE(bar, std::string_view::npos) << e.command;
    ++per_facility[std::string(e.command.substr(7, bar - 7))];
  }
  std::map<std::string, int> expected = {{"app", 8},  {"event", 4},     {"image", 5}, {"menu", 22},   {"path", 8},
                                         {"resources", 1}, {"shell", 1}, {"tray", 12}, {"webview", 4}, {"window", 29}};
  EXPECT_EQ(per_facility, expected);
}

TEST(AccessTable, EveryGrantedNameIsAllowedFromBothWindowsAndRefusedElsewhere) {
  for (const AccessEntry& e : access_table()) {
    std::string refusal = "Command " + std::string(e.command) + " not allowed by ACL";
    EXPECT_TRUE(check_framework_command(e.command, "mini", kOwn).ok()) << e.command;
    EXPECT_TRUE(check_framework_command(e.command, "main", kOwn).ok()) << e.command;
    for (auto [label, origin] : {std::pair<std::string_view, std::string_view>{"other", kOwn},
                                 {"Mini", kOwn},
                                 {"", kOwn},
                                 {"mini", "https://evil.example"},
                                 {"main", "kestrum://localhost.evil"},
                                 {"main", "null"}}) {
      Status s = check_framework_command(e.command, label, origin);
      ASSERT_FALSE(s.ok()) << e.command << " " << label << " " << origin;
      EXPECT_EQ(s.error_text(), refusal);
    }
  }
}

TEST(AccessTable, WindowChangesUpdaterAndAutostartAreRefused) {
  for (std::string_view name :
       {"plugin:window|hide", "plugin:window|show", "plugin:window|set_size", "plugin:window|set_position",
        "plugin:window|close", "plugin:window|create", "plugin:webview|create_webview_window", "plugin:updater|check",
        "plugin:updater|download_and_install", "plugin:autostart|enable", "plugin:autostart|is_enabled",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:app|version ", "PLUGIN:app|version", "get_status"}) {
    Status s = check_framework_command(name, "mini", kOwn);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error_text(), "Command " + std::string(name) + " not allowed by ACL");
  }
  EXPECT_TRUE(check_framework_command("plugin:window|start_dragging", "main", kOwn).ok());
  EXPECT_TRUE(check_framework_command("plugin:shell|open", "mini", kOwn).ok());
}

}  // namespace
}  // namespace kestrum::app
