// The claude-code probe: Claude Code's session transcripts, one JSON Lines file per session in one
// folder per project below ~/.claude/projects. Each scan lists the project folders, keeps the
// transcripts written within the last ten minutes, reads what each gained since the previous scan
// and reports one sample per live transcript: the new lines' tokens and cost, the model, the voted
// project folder, the chat-matched project and the session's state.
//
// Session state is kept per transcript path, so two transcripts of the same name in two project
// folders never mix their usage; the sample's external id is the file name without ".jsonl".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "probes/chat_match.h"
#include "probes/claude_line.h"
#include "probes/path_key.h"
#include "probes/probe.h"
#include "probes/probe_env.h"
#include "probes/tail_reader.h"
#include "probes/workspace_path.h"

namespace kestrum::probes {

// A full rescan (metadata of every listed transcript) happens at most this often.
inline constexpr std::int64_t CLAUDE_RESCAN_SECS = 120;
// A newly seen transcript is read from 64 KiB before its end, at most 1 MiB per scan.
inline constexpr std::uint64_t CLAUDE_TAIL_FIRST_BYTES = TAIL_FIRST_BYTES;
inline constexpr std::uint64_t CLAUDE_TAIL_MAX_BYTES = TAIL_MAX_BYTES;

// What the probe keeps for one live transcript.
struct ClaudeSession {
  std::optional<std::string> last_role;
  WorkspaceVotes workspace;
  std::optional<std::string> last_cwd;
  std::optional<std::string> model;
  ChatVotes chat_votes;
  std::uint64_t offset = 0;     // bytes consumed as complete lines
  std::uint64_t last_size = 0;  // size at the previous scan; 0 for a state made in this scan
};

class ClaudeCodeProbe final : public Probe {
 public:
  ClaudeCodeProbe(std::optional<std::filesystem::path> root, ChatProjects projects,
                  const ProbeClock& clock = system_probe_clock(),
                  const ProbeEnvironment& env = system_probe_environment());

  std::string_view name() const override { return "claude-code"; }
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  struct Recent {
    std::filesystem::path path;
    std::string key;  // path_key_text of the path
    std::uint64_t size = 0;
  };

  void read_new_lines(ClaudeSession& session, const std::filesystem::path& path, const ChatProjectList* projects,
                      std::uint64_t& tokens, double& cost);

  std::optional<std::filesystem::path> root_;
  // Transcripts by the comparison form of their paths (path_key_text).
  std::unordered_set<std::string> known_files_;
  std::unordered_set<std::string> recent_files_;
  std::optional<std::chrono::steady_clock::time_point> last_full_scan_;
  std::unordered_map<std::string, ClaudeSession> sessions_;
  ChatProjects projects_;
  const ProbeClock* clock_;
  const ProbeEnvironment* env_;
  TailReader reader_;
  ClaudeLine line_;
  std::string scratch_;
};

}  // namespace kestrum::probes
