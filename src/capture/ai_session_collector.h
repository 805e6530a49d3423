// The AI-session collector: the desktop thread that turns what the agent learns about AI coding
// assistants into AI sessions with working, waiting and stalled seconds.
//
// Its samples come from four sources: the probes it scans itself ("probe"), the AI tools whose
// processes run ("process"), the terminals the capture loop recognised on screen ("screen",
// carried by each tick message) and the web chats the browser extension reports ("extension",
// over the web-observation channel). The capture loop drives it: a tick message on every 30th
// tracking tick, a flush on every capture tick that does not track; closing the tick channel ends
// it. The sessions follow the shared rules of capture/ai_tracking.h; what is the collector's own:
// its four sources, a web chat's own working seconds and its end on a non-working report, and
// today's AI seconds and last AI activity in today's counters. Finished sessions go to the upload
// buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ai_session.h"
#include "capture/ai_tick.h"
#include "capture/ai_tracking.h"
#include "core/channel.h"
#include "core/outbox.h"
#include "core/time_format.h"
#include "core/today.h"
#include "platform/local_zone.h"
#include "platform/process_list.h"
#include "probes/chat_match.h"
#include "probes/probe.h"
#include "probes/scan.h"

namespace kestrum::capture {

// The collector's session table has room for this many sessions from the start.
inline constexpr std::size_t AI_SESSION_TABLE_RESERVE = 512;

// Which running program belongs to which tool. A process belongs to a row when its name begins
// with the row's name and ends there or goes on with a blank or a '.' (case-sensitive).
struct AiProcessRow {
  std::string_view tool;
  std::string_view process_name;
};
inline constexpr std::array<AiProcessRow, 12> AI_PROCESS_TABLE = {{
    {"claude-code", "claude"},
    {"cursor", "cursor"},
    {"codex", "codex"},
    {"opencode", "opencode"},
    {"copilot", "copilot-language-server"},
    {"claude-desktop", "claude-desktop"},
    {"windsurf", "windsurf"},
    {"aider", "aider"},
    {"gemini-cli", "gemini"},
    {"ollama", "ollama"},
    {"oh-my-pi", "omp"},
    {"pi", "pi"},
}};

// Whether the process name belongs to the row's program by the prefix rule.
bool process_matches(std::string_view name, std::string_view row_name);

// The local calendar day of a Unix time as a day count from 0001-01-01 (that day 1).
using LocalDayFn = std::function<std::uint64_t(std::int64_t unix_sec)>;

// The collector's state and its steps, apart from the thread that waits for messages.
class AiSessionCollector {
 public:
  struct Sources {
    probes::ProbeList probes;
    std::unique_ptr<platform::ProcessNames> processes;  // may be null: no process samples
    core::Receiver<probes::AiSample> web_observations;
    // The system zone's day (`local_day_number` of core/time_format.h) unless a test sets one.
    LocalDayFn local_day = [](std::int64_t unix_sec) {
      return core::local_day_number(platform::WallTime{unix_sec, 0}, platform::system_local_zone());
    };
  };

  AiSessionCollector(Sources sources, core::AiSessionBuffer buffer, core::TodayHandle today);

  void on_tick(const AiTickRecord& tick);
  void on_flush();
  // The final drain when the tick channel closes.
  void finish();

  const AiSessionTable& table() const { return tracker_.sessions(); }

 private:
  std::vector<probes::AiSample> process_samples(const std::vector<std::string_view>& available);
  void push(std::vector<core::AiSessionOut> finished);

  Sources src_;
  core::AiSessionBuffer buffer_;
  core::TodayHandle today_;
  AiSessionTracker tracker_{AI_SESSION_TABLE_RESERVE};
  probes::ProbeAvailability availability_;
};

// The thread body: builds the probes with `default_probes` from the holder on `clock` and the
// system's process list, then handles messages until the tick channel closes, and drains.
void ai_session_collector(core::Receiver<AiTick> ticks, core::Receiver<probes::AiSample> web_observations,
                          core::AiSessionBuffer ai_sessions, core::TodayHandle today, probes::ChatProjects chat_projects,
                          const platform::Clock& clock = platform::system_clock());

// The same loop over a collector built by the caller.
void run_ai_session_collector(core::Receiver<AiTick>& ticks, AiSessionCollector& collector);

}  // namespace kestrum::capture
