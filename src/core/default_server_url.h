// The server a fresh configuration names, and the one every server URL on this machine stands for.
#pragma once

#include <string_view>

namespace kestrum::core {

// Fixed when a program is built, and not part of the core library: each program links exactly one
// definition. The shipped programs link `kestrum_default_server_url` (the
// KESTRUM_DEFAULT_SERVER_URL build setting); a test program that must reach a fake server through
// config.json links a definition naming that server's loopback address.
extern const std::string_view DEFAULT_SERVER_URL;

}  // namespace kestrum::core
