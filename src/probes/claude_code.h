// The claude-code probe: Claude Code's session transcripts, one JSON Lines file per session in one
// folder per project below ~/.claude/projects. Each scan lists the project folders, keeps the
// transcripts written within the last ten minutes, reads what each gained since the previous scan
// and reports one sample per live transcript: the new lines' tokens and cost, the model, the voted
// project folder, the chat-matched project and the session's state.
//
// Session state is kept per transcript path, so two transcripts of the same name in two project
// folders never mix their usage; the sample's external id is the file name without ".jsonl". A
// transcript reached under two paths (a linked project folder or file) is read under the first
// listed only. One response counts once, however many lines repeat its usage.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "probes/chat_match.h"
#include "probes/claude_line.h"
#include "probes/path_key.h"
#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/jsonl_watch.h"
#include "probes/tail_reader.h"

namespace kestrum::probes {

// A full rescan (metadata of every listed transcript) happens at most this often.
inline constexpr std::int64_t CLAUDE_RESCAN_SECS = 120;
// A newly seen transcript is read from 64 KiB before its end, at most 1 MiB per scan.
inline constexpr std::uint64_t CLAUDE_TAIL_FIRST_BYTES = TAIL_FIRST_BYTES;
inline constexpr std::uint64_t CLAUDE_TAIL_MAX_BYTES = TAIL_MAX_BYTES;

// How many responses a session remembers as already read, the most recent ones.
inline constexpr std::size_t CLAUDE_RESPONSE_IDS_KEPT = 512;

// The responses a session has read, by message id and request id, so that the lines the tool
// writes for one response (a text line, then one line per tool-use item, each repeating the
// response's usage and cost) count once. Only the last CLAUDE_RESPONSE_IDS_KEPT are kept.
class ResponseIds {
 public:
  // True when the response was not remembered yet (it is now).
  bool remember(std::string_view message_id, std::string_view request_id);
  void clear();
  std::size_t size() const { return order_.size(); }

 private:
  std::unordered_set<std::string> known_;
  std::deque<std::string> order_;  // oldest first
};

// What the probe keeps for one live transcript: the watcher's state of a log (`last_size` 0 for
// a state made in this scan), and the responses read from it.
struct ClaudeSession {
  WatchedFile file;
  ResponseIds responses;
};

// The probe's line handler: reads `text` into `line` (read_claude_line, with the chat reading when
// `votes` is set) and applies it to the session: role, working folder and tool paths (project
// votes), model, and the chat texts' votes; the usage and cost go to `sums` unless the line's
// response (message id and request id) was read before for this session. Lines without a message
// id always count. `readable`: as for read_claude_line.
void read_claude_session_line(std::string_view text, ClaudeSession& session, std::optional<ChatVoteContext> votes,
                              ClaudeLine& line, LineSums& sums, std::size_t readable = 0);

class ClaudeCodeProbe final : public Probe {
 public:
  ClaudeCodeProbe(std::optional<std::filesystem::path> root, ChatProjects projects,
                  const platform::Clock& clock = platform::system_clock(),
                  const platform::Environment& env = platform::system_environment());

  std::string_view name() const override { return "claude-code"; }
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  struct Recent {
    std::filesystem::path path;
    std::string key;  // path_key_text of the path
    std::uint64_t size = 0;
  };
  std::vector<Recent> list_recent_transcripts();
  AiSample read_transcript(const Recent& recent_file, const ChatProjectList* snapshot);

  std::optional<std::filesystem::path> root_;
  // Transcripts by the comparison form of their paths (path_key_text).
  std::unordered_set<std::string> known_files_;
  std::unordered_set<std::string> recent_files_;
  std::optional<std::chrono::steady_clock::time_point> last_full_scan_;
  std::unordered_map<std::string, ClaudeSession> sessions_;
  ChatProjects projects_;
  const platform::Clock* clock_;
  const platform::Environment* env_;
  NewLineReader lines_;
  ClaudeLine line_;
};

}  // namespace kestrum::probes
