// The frontend's command table: what a page of "main" or "mini" can call on this program, read
// from the program's own registry (the application layer with the shell's commands registered), so
// the copy the build writes next to the built frontend, for the frontend's fake bridge, never
// differs from what the program answers. No display: any backend will do (the build uses the
// in-memory one).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/desktop/backend.h"

namespace kestrum::shell {

// The table of `app::DesktopApp::command_table` for the program's registry, built over `backend`.
Result<nlohmann::ordered_json> frontend_command_table(std::unique_ptr<platform::desktop::Backend> backend);

// The file's text: the table indented by two spaces, with a final newline.
std::string command_table_text(const nlohmann::ordered_json& table);

}  // namespace kestrum::shell
