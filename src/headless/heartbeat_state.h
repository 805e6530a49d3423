// What each heartbeat tells the server about the device: a state word, the end of a pause, and,
// while an AI agent works, that agent's application name and title and the list of agents at
// work. The headless agent has no window to look at: all of it comes from the tick's probe
// samples and the pause settings. The same choice of the active agent decides which running
// session the server sees live.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "headless/heartbeat.h"
#include "probes/probe.h"

namespace kestrum::headless {

// Most characters (Unicode scalar values) of an agent title.
inline constexpr std::size_t HEARTBEAT_TITLE_MAX_CHARS = 500;

struct HeartbeatState {
  std::string state;                  // "active", "off", "paused" or "stopped"
  std::optional<std::int64_t> until;  // end of the pause
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::vector<AgentEntry> agents;     // at most MAX_HEARTBEAT_AGENTS, "active" only
  friend bool operator==(const HeartbeatState&, const HeartbeatState&) = default;
};

// While tracking: "active" with the active agent, else "off". Not tracking: from the pause
// ("off" without one, "stopped" for the reason "stopped", "paused" otherwise, with its end).
HeartbeatState build_heartbeat_state(std::span<const probes::AiSample> samples, const core::Config& config);

// The heartbeat's "app" for a tool: its display name, "AI" for a tool not listed.
std::string_view tool_app_name(std::string_view tool);

// The sample's title trimmed, else the last component of its project folder trimmed, cut to
// HEARTBEAT_TITLE_MAX_CHARS characters; none when neither leaves text.
std::optional<std::string> agent_title_for_sample(const probes::AiSample& sample);

}  // namespace kestrum::headless
