// The gemini-cli probe: the Gemini CLI's JSON Lines logs up to three folder levels below
// ~/.gemini/tmp. Logs are followed with the session-file watcher; a line tells who spoke ("type"),
// and the texts of user and model lines vote for the session's project.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "probes/chat_log.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "probes/probe_env.h"
#include "probes/session_files.h"

namespace kestrum::probes {

// The folders that hold live logs are searched for at most this many levels below the root.
inline constexpr std::uint32_t GEMINI_SEARCH_DEPTH = 3;

// Reads one log line: the speaker is its "type" when a string. With a vote context, "user",
// "model", "gemini" and "assistant" lines vote with their "content". nullopt when not JSON.
std::optional<ParsedChatLine> parse_gemini_line(std::string_view line, std::optional<ChatVoteContext> votes);

class GeminiCliProbe final : public Probe {
 public:
  GeminiCliProbe(std::optional<std::filesystem::path> root, ChatProjects projects,
                 const ProbeClock& clock = system_probe_clock(),
                 const ProbeEnvironment& env = system_probe_environment());

  std::string_view name() const override { return "gemini-cli"; }
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  std::optional<std::filesystem::path> root_;
  JsonlWatcher watcher_;
  FolderCache folder_cache_;
  const ProbeClock* clock_;
};

}  // namespace kestrum::probes
