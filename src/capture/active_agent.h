// Which AI agent most plausibly has the user's attention, from one scan's probe samples. The
// headless heartbeat names that agent, and session tracking keeps a live copy of its running
// session for the server; the desktop's collector reads the same samples.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "probes/probe.h"

namespace kestrum::capture {

// A sample of a probe whose session is working now: source "probe", state Working, active.
bool is_working_sample(const probes::AiSample& sample);

// The working sample of the agent that most plausibly has the user's attention, or nullptr. The
// candidates are grouped by project folder; the group with the fewest candidates wins, then a
// specific folder before a vague one (none, or one ending in "/projects"), then the stronger
// agent. Within it the candidate with the most tokens wins, then the stronger agent, then the
// deeper folder; on a full tie the later one in scan order.
const probes::AiSample* pick_active_probe_sample(std::span<const probes::AiSample> samples);

// How strongly a tool counts as a coding agent: claude-code 10, cursor 8, the other coding tools
// 6, anything else 1.
std::uint8_t tool_agent_kind(std::string_view tool);

}  // namespace kestrum::capture
