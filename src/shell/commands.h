// The frontend's 32 commands: the local ones built here, the server-backed and window ones routed
// to where they are built. Sync commands answer on the UI thread inside the call; async ones run
// on the application's worker pool.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "core/config.h"
#include "shell/app_state.h"
#include "shell/plugs.h"

namespace kestrum::app {
class DesktopApp;
}

namespace kestrum::shell {

// The Config answer: the 15 keys of config.json, compact, in file order.
std::string config_answer_text(const core::Config& config);

// Registers every command on `app`. Fails when a name is taken.
Status register_commands(app::DesktopApp& app, std::shared_ptr<const AppState> state, const ShellPlugs& plugs);

}  // namespace kestrum::shell
