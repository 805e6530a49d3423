// The message of `ai_tick_channel`, from the capture loop to the AI-session collector: a tick
// record on every 30th tracking tick (its time and the on-screen terminal observations), or a
// flush on every capture tick that does not track.
#pragma once

#include <variant>
#include <vector>

#include "platform/clock.h"
#include "probes/probe.h"

namespace kestrum::capture {

struct AiTickRecord {
  platform::WallTime at;  // the capture tick's UTC time, with nanoseconds
  std::vector<probes::AiSample> observations;

  friend bool operator==(const AiTickRecord&, const AiTickRecord&) = default;
};

struct AiFlush {
  friend bool operator==(const AiFlush&, const AiFlush&) = default;
};

using AiTick = std::variant<AiTickRecord, AiFlush>;

inline bool is_flush(const AiTick& t) { return std::holds_alternative<AiFlush>(t); }

}  // namespace kestrum::capture
