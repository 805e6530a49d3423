// The desktop entry that starts the agent with the session (Linux), apart so tests can read the
// quoting rules directly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrum::platform::desktop {

inline constexpr std::string_view AUTOSTART_ENTRY_NAME = "Kestrum.desktop";

// One argument of an Exec key as it stands in the file: quoted when it holds a reserved character
// (inside quotes '"', '`', '$' and '\' are escaped with a backslash), every '%' doubled, and then
// the string escapes of the file format applied ('\' as "\\", newline "\n", tab "\t", return
// "\r"). Fails for text that is not UTF-8 or holds another control character.
Result<std::string> exec_argument(std::string_view argument);

// The whole entry for `executable`, started without arguments.
Result<std::string> autostart_entry(const std::filesystem::path& executable);

}  // namespace kestrum::platform::desktop
