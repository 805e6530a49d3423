// AI sessions on their way out: an open session (`OpenAiSession`) as the collector keeps it while
// an AI coding assistant works, and its conversion to the upload record `AiSessionOut`. Both
// programs use these on their own session tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records.h"
#include "platform/clock.h"

namespace kestrum::capture {

// One AI session in progress.
struct OpenAiSession {
  std::string tool;                            // tool name of the sample that opened it
  std::string run_id;                          // "<external id>-r<opening Unix seconds>"; uploaded as externalId
  std::optional<std::string> project_path;     // the newest sample's, when it names one
  std::optional<std::string> model;            // the first one any sample named
  std::optional<std::string> title;            // the first one any sample named
  std::optional<std::string> chat_project_id;  // the newest sample's, when it names one
  std::string_view source = "probe";           // static text: "probe", "process", "screen", "extension"
  std::uint64_t working_sec = 0;
  std::uint64_t waiting_sec = 0;
  std::uint64_t stalled_sec = 0;               // the part of the waiting time spent waiting for the user
  std::uint64_t tokens = 0;
  double cost_usd = 0;
  platform::WallTime started_at;               // the tick that opened it
  platform::WallTime last_seen;                // the last tick that carried a sample of it
};

// The key of an open session: the tool and the external id of the sample that opened it.
struct AiSessionKey {
  std::string tool;
  std::string external_id;
  friend bool operator==(const AiSessionKey&, const AiSessionKey&) = default;
};

struct AiSessionKeyHash {
  std::size_t operator()(const AiSessionKey& key) const {
    const std::size_t a = std::hash<std::string>{}(key.tool);
    const std::size_t b = std::hash<std::string>{}(key.external_id);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// The open sessions of one collector.
using AiSessionTable = std::unordered_map<AiSessionKey, OpenAiSession, AiSessionKeyHash>;

// The upload record of a session: start and end (the last-seen time) as RFC 3339 UTC texts with
// "+00:00", tokens only when not 0, the cost only when greater than 0, the rest copied.
core::AiSessionOut ai_session_to_upload(OpenAiSession session);

// Empties the table (its storage stays for reuse) and returns every session's upload record, in
// the table's order; an empty table gives an empty list.
std::vector<core::AiSessionOut> drain_ai_sessions(AiSessionTable& table);

}  // namespace kestrum::capture
