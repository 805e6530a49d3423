#include "core/remote_commands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/agent_log.h"
#include "core/utf8.h"

namespace kestrum::core {
namespace {

bool paired(const Config& config) { return !config.device_token.empty(); }

// A pause's span on the monotonic clock is held to this (a century), so no end overflows it.
constexpr std::int64_t kLongestPauseSecs = std::int64_t{100} * 366 * 86400;

// Seconds from `from` to `to`, held between 0 and a century (times read from a file can be any).
std::int64_t seconds_between(std::int64_t from, std::int64_t to) {
  if (to <= from) return 0;
  if (from < 0 && to > std::numeric_limits<std::int64_t>::max() + from) return kLongestPauseSecs;
  return std::min(to - from, kLongestPauseSecs);
}

void resume(Config& config) {
  config.tracking = paired(config);
  config.pause.reset();
  config.confirm_pending = false;
}

}  // namespace

std::string_view command_kind_for_log(std::string_view kind) { return utf8_prefix(kind, 64); }

platform::MonotonicInstant PauseDeadline::ends_by(const Pause& pause, std::int64_t now_sec,
                                                  platform::MonotonicInstant mono_now) {
  const std::pair<std::int64_t, std::int64_t> which{pause.at, pause.until.value_or(pause.at)};
  if (pause_ != which) {
    pause_ = which;
    const std::int64_t left = std::min(seconds_between(now_sec, which.second), seconds_between(which.first, which.second));
    ends_by_ = mono_now + std::chrono::seconds(left);
  }
  return ends_by_;
}

PauseEnd expire_pause(Config& config, std::int64_t now_sec, platform::MonotonicInstant mono_now,
                      PauseDeadline& deadline) {
  if (config.tracking || !config.pause || !config.pause->until) return PauseEnd::kNone;
  const platform::MonotonicInstant ends_by = deadline.ends_by(*config.pause, now_sec, mono_now);
  PauseEnd end = PauseEnd::kNone;
  if (now_sec >= *config.pause->until) {
    end = PauseEnd::kReached;
  } else if (mono_now >= ends_by) {
    end = PauseEnd::kCutShort;
  } else {
    return PauseEnd::kNone;
  }
  resume(config);
  return end;
}

AppliedCommands apply_remote_commands(std::span<const Command> commands, Config& config) {
  AppliedCommands out;
  out.done_ids.reserve(commands.size());
  for (const Command& command : commands) {
    if (command.kind == "start") {
      const bool stopped = config.pause && config.pause->reason == "stopped";
      if (config.confirm_pending || stopped) {
        resume(config);
        out.changed = true;
        agent_log("heartbeat: remote start applied");
      } else {
        agent_log("heartbeat: remote start ignored (device not stopped)");
      }
    } else {
      agent_log("heartbeat: bridge command " + std::string(command_kind_for_log(command.kind)) + " acknowledged (reply.pause is authoritative)");
    }
    out.done_ids.push_back(command.id);
  }
  return out;
}

Pause pause_from_wire(const WirePause& wire) {
  Pause pause;
  pause.at = wire.at;
  pause.until = wire.until;
  if (!wire.until) {
    pause.reason = "manual";
    return pause;
  }
  const double minutes = (static_cast<double>(*wire.until) - static_cast<double>(wire.at)) / 60.0;
  const double rounded = std::clamp(std::round(minutes), 0.0, 4294967295.0);
  const auto whole = static_cast<std::uint32_t>(rounded);
  pause.reason = whole == 60 ? std::string("1hour") : std::to_string(whole) + "min";
  return pause;
}

void apply_reply_pause(const ReplyPause& pause, Config& config) {
  if (pause.kind == ReplyPause::Kind::kAbsent) return;
  if (config.confirm_pending || (config.pause && config.pause->reason == "stopped")) return;
  if (pause.kind == ReplyPause::Kind::kNull) {
    resume(config);
    return;
  }
  config.tracking = false;
  config.pause = pause_from_wire(pause.pause);
}

}  // namespace kestrum::core
