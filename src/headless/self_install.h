// The headless agent's signed self-install: the shared install (sync/release_update.h) with this
// program's key. Nothing is restarted here.
#pragma once

#include <string_view>

#include "base/result.h"
#include "headless/update_check.h"

namespace kestrum::headless {

using sync::release::HardLink;
using sync::release::keep_previous;
using sync::release::replace_running_binary;
using sync::release::signed_version;
using sync::release::system_hard_link;
using sync::release::update_file_stem;

inline constexpr std::string_view NO_UPDATER_KEY_TEXT =
    "this build has no updater key — reinstall with install-agent.sh";

// Installs `release` with the program's updater (the built-in key, the running executable).
Status install_headless_update(const sync::release::Available& release);
Status install_headless_update(const sync::release::Available& release, const sync::release::Updater& updater);

}  // namespace kestrum::headless
