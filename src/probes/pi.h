// The pi and oh-my-pi probe: both tools keep one JSON Lines log per chat session below
// <profile>/.pi/agent/sessions and <profile>/.omp/agent/sessions. One type reads both; the
// registry builds one instance per tool. Logs are followed with the session-file watcher; message
// lines carry the speaker, the model, the usage and tool calls naming files, any line may carry
// the working folder. A session whose folder cannot be voted takes the first working folder named
// in the head of its log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "probes/chat_log.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/session_files.h"
#include "probes/tail_reader.h"

namespace kestrum::probes {

// The most bytes read from the start of a log when looking for its first working folder.
inline constexpr std::uint64_t PI_HEAD_BYTES = 8192;
// The folders that hold live logs are searched for at most this many levels below the root.
inline constexpr std::uint32_t PI_SEARCH_DEPTH = 2;

// Reads one log line. A "message" line's message gives the role, the model (else the line's own
// "model"), "/usage/totalTokens", "/usage/cost/total" and the paths its "toolCall" items name;
// any line gives its "cwd". With a vote context, user and assistant messages vote. nullopt when
// the line is not JSON. Read through the line path, `readable` as for parse_chat_line
// (chat_log.h); the `_tree` form through the tree only.
std::optional<ParsedChatLine> parse_pi_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                            std::size_t readable = 0);
std::optional<ParsedChatLine> parse_pi_line_tree(std::string_view line, std::optional<ChatVoteContext> votes);

// The watcher's line handler for pi logs: parse_pi_line, then the standard update of the log's
// state and the scan's sums.
void apply_pi_line(std::string_view line, WatchedFile& file, LineSums& sums, std::optional<ChatVoteContext> votes);

class PiProbe final : public Probe {
 public:
  // `name` is "pi" or "oh-my-pi": static text, also the tool of every sample.
  PiProbe(std::string_view name, std::optional<std::filesystem::path> root, ChatProjects projects,
          const platform::Clock& clock = platform::system_clock(), const platform::Environment& env = platform::system_environment());

  std::string_view name() const override { return name_; }
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  std::optional<std::string> head_cwd(const std::filesystem::path& path);

  std::optional<std::filesystem::path> root_;
  std::string_view name_;
  JsonlWatcher watcher_;
  // Per log id: the first working folder found in the log's head, or none; read once per log.
  std::unordered_map<std::string, std::optional<std::string>> head_cwds_;
  FolderCache folder_cache_;
  const platform::Clock* clock_;
  TailReader head_reader_;
  std::string scratch_;
};

}  // namespace kestrum::probes
