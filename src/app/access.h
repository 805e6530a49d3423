// Which framework commands ("plugin:<facility>|<command>") a page may call: one resolved entry per
// allowed command, for the windows "main" and "mini" and the application's own pages only.
// The program's own commands are not looked up here.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrum::app {

inline constexpr std::array<std::string_view, 2> kAccessWindows = {"main", "mini"};

struct AccessEntry {
  std::string_view command;  // full name, "plugin:window|start_dragging"
};

inline constexpr std::size_t kAccessEntryCount = 94;

// The resolved table, sorted by command name.
const std::array<AccessEntry, kAccessEntryCount>& access_table();

// Allowed when the name is in the table, the label is one of its windows and the origin is the
// application's own. Otherwise the error "Command <name> not allowed by ACL".
Status check_framework_command(std::string_view name, std::string_view label, std::string_view origin);

}  // namespace kestrum::app
