// `pair [server_url]`: claim-code pairing for a machine without a browser. The agent makes up a
// one-time claim code, registers it with the server, prints the approval URL for the user to open
// in a browser elsewhere, and polls until the code is approved and a device token comes back; the
// token and the server URL then go into config.json.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "sync/claim.h"
#include "sync/http_client.h"

namespace kestrum::headless {

inline constexpr std::size_t CLAIM_CODE_RANDOM_BYTES = 16;
inline constexpr std::uint64_t PAIR_REQUEST_TIMEOUT_SECS = 10;
inline constexpr std::uint64_t PAIR_POLL_INTERVAL_SECS = 2;
inline constexpr std::uint32_t PAIR_POLL_MAX_ATTEMPTS = 450;

inline constexpr std::string_view CLAIM_PATH = "/api/devices/claim";
inline constexpr std::string_view HOSTNAME_FILE = "/etc/hostname";

// What pairing reads of the world. The program's (`program_pair_environment`) is the system's;
// tests put a client with short time limits, a fake clock (whose waits end at once) and an
// environment of their own.
struct PairEnvironment {
  // The plain HTTP client of this subcommand: no default headers, no authorisation.
  std::function<Result<sync::HttpClient>()> make_client{};
  const platform::Clock& clock = platform::system_clock();  // the wait between polls
  const platform::Environment& environment = platform::system_environment();  // HOSTNAME
  std::filesystem::path hostname_file{HOSTNAME_FILE};
};

PairEnvironment program_pair_environment();

// Pairs this device, with `server_url` when given; answers the exit code.
int cmd_pair(const std::optional<std::string>& server_url);
int cmd_pair(const std::optional<std::string>& server_url, const PairEnvironment& env);

// The client of `pair`: each request's head within PAIR_REQUEST_TIMEOUT_SECS, then its body
// within as long again; no redirects.
sync::HttpClient::Options pair_client_options();

// HOSTNAME when set, valid UTF-8 and not blank (sent as it is); else the trimmed contents of the
// hostname file when readable as UTF-8 and not blank; else "This server".
std::string device_name(const PairEnvironment& env);

// The body of the claim request: {"code":..,"name":..,"os":"linux"}.
std::string claim_body(std::string_view code, std::string_view name);

// The token of a poll reply that approves the code: an object whose "status" is "ready" and whose
// "token" is a string. Anything else (including text that is not JSON) gives none.
std::optional<std::string> approved_token(std::string_view reply_body);

}  // namespace kestrum::headless
