// `pair [server_url]`: claim-code pairing.
#pragma once

#include <optional>
#include <string>

namespace kestrum::headless {

// Pairs this device, with `server_url` when given; answers the exit code.
int cmd_pair(const std::optional<std::string>& server_url);

}  // namespace kestrum::headless
