// The copilot probe: chat sessions of the Copilot chat extension in the editors of the VS Code
// family (Code, Code - OSS, Code - Insiders, VSCodium). Each keeps its chats as JSON Lines logs in
// its user folder: per workspace ("workspaceStorage/<id>/chatSessions" and the extension's
// "workspaceStorage/<id>/GitHub.copilot-chat/transcripts") and for windows without a workspace
// ("globalStorage/emptyWindowChatSessions"). Every log written within the last 600 s is one live
// session; its lines tell the last speaker and feed chat matching.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "probes/chat_log.h"
#include "probes/chat_match.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/session_files.h"

namespace kestrum::probes {

// Reads one log line. Two shapes are known: transcript lines ({"type": "user.message", "data":
// {"content": ...}}) and session operation lines ({"kind": n, "k": [key path], "v": value}). The
// role is "type", else "kind" (an integer as its decimal text). With a vote context, the texts of
// user and assistant messages and of requests and responses vote. nullopt when not JSON. Read
// through the line path, `readable` as for parse_chat_line (chat_log.h); the `_tree` form through
// the tree only.
std::optional<ParsedChatLine> parse_copilot_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                                 std::size_t readable = 0);
std::optional<ParsedChatLine> parse_copilot_line_tree(std::string_view line, std::optional<ChatVoteContext> votes);

// The votes of a list of requests: each request's message text, then its response texts.
void vote_copilot_requests(const nlohmann::json& requests, const ChatVoteContext& votes);
// The votes of a list of response parts: the "value" of every part without a "kind".
void vote_copilot_response(const nlohmann::json& response, const ChatVoteContext& votes);

class CopilotProbe final : public Probe {
 public:
  // `roots`: the editors' user folders, in order.
  CopilotProbe(std::vector<std::filesystem::path> roots, ChatProjects projects,
               const platform::Clock& clock = platform::system_clock(), const platform::Environment& env = platform::system_environment());

  std::string_view name() const override { return "copilot"; }
  // True when some editor has a "workspaceStorage" or a "globalStorage" folder.
  bool is_available() const override;
  // One sample per log written within the last 600 s in the session folders of the last folder
  // search (redone every 300 s), in folder order.
  std::vector<AiSample> scan() override;

 private:
  std::vector<std::filesystem::path> session_folders() const;

  std::vector<std::filesystem::path> roots_;
  JsonlWatcher watcher_;
  FolderCache folder_cache_;
  const platform::Clock* clock_;
};

}  // namespace kestrum::probes
