#include "core/remote_commands.h"

#include <algorithm>
#include <cmath>

#include "core/agent_log.h"
#include "core/utf8.h"

namespace kestrum::core {
namespace {

bool paired(const Config& config) { return !config.device_token.empty(); }

void resume(Config& config) {
  config.tracking = paired(config);
  config.pause.reset();
  config.confirm_pending = false;
}

}  // namespace

std::string_view command_kind_for_log(std::string_view kind) { return utf8_prefix(kind, 64); }

bool expire_pause(Config& config, std::int64_t now_sec) {
  if (config.tracking || !config.pause || !config.pause->until) return false;
  if (now_sec < *config.pause->until) return false;
  resume(config);
  return true;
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
