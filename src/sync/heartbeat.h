// The heartbeat exchange both programs make with "/api/desktop/heartbeat": the members every
// heartbeat body begins with, and one POST whose 2xx reply is read as a `HeartbeatResponse`. Each
// program builds its own body around those members and decides what a reply means for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/json_writer.h"
#include "core/server_records.h"
#include "sync/http_client.h"

namespace kestrum::sync {

inline constexpr std::string_view HEARTBEAT_PATH = "/api/desktop/heartbeat";
// The longest reply body read; a longer reply counts as unreadable ("server").
inline constexpr std::size_t HEARTBEAT_REPLY_MAX_BYTES = std::size_t{1} << 20;
// The most commands taken from one reply, in reply order; the rest are ignored (one log line says
// how many). Their ids are the next heartbeat's "done", so that list is bounded the same way.
inline constexpr std::size_t HEARTBEAT_MAX_COMMANDS = 100;

// The members every heartbeat body starts with, in this order: "state", "until", "app", "title"
// (absent values as null) and "done" (an array, empty when no command was handled).
void write_heartbeat_head(core::json::Writer& w, std::string_view state, std::optional<std::int64_t> until,
                          const std::optional<std::string>& app, const std::optional<std::string>& title,
                          std::span<const std::string> done);

// One exchange on the calling thread through `client` (nullptr: no client, "offline"): POST the
// compact JSON `body` to the server URL (trailing "/" dropped) + HEARTBEAT_PATH with the bearer
// token through `device_api_send` (so every reply sets or clears update_required_flag), then read
// the reply (at most HEARTBEAT_REPLY_MAX_BYTES) as a `HeartbeatResponse` holding at most
// HEARTBEAT_MAX_COMMANDS commands. The error is one result word: "offline", "unpaired",
// "signed_out" or "server" (also for a body that did not arrive whole, is too long or does not
// read).
Result<core::HeartbeatResponse> heartbeat_exchange(const HttpClient* client, std::string_view server_url,
                                             std::string_view device_token, std::string body);

}  // namespace kestrum::sync
