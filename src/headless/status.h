// `status`: a one-shot report of what a running agent would work with — the settings, the update
// mode, the newest release, and one scan of the AI tools on this machine. Changes nothing but what
// loading config.json repairs, and never talks to the device API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "headless/update_check.h"
#include "probes/probe.h"

namespace kestrum::headless {

// Prints the report to standard output; the exit code is always 0.
int cmd_status();
int cmd_status(const sync::release::Updater& updater);

// Line 5's value: "off (this build has no updater key)", "manual (`kestrum-agent update`)" or
// "automatic". `no_auto_update` is KESTRUM_NO_AUTO_UPDATE (read only when it matters).
std::string update_mode_text(std::string_view updater_key, bool auto_update,
                             const std::optional<std::string>& no_auto_update);

// Line 6: "latest:    up to date", "latest:    <v> available — run `kestrum-agent update`" or
// "latest:    unknown (<error>)".
std::string latest_line(const sync::release::UpdateCheck& check);

// "  <tool> <external id> <state> <project path or ->".
std::string sample_line(const probes::AiSample& sample);

}  // namespace kestrum::headless
