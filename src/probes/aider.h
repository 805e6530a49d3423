// The aider probe: sessions of the aider assistant from its chat history files
// (".aider.chat.history.md"), by their metadata alone; a history file is never opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/probe_roots.h"
#include "probes/session_files.h"

namespace kestrum::probes {

inline constexpr std::string_view AIDER_HISTORY_FILE_NAME = ".aider.chat.history.md";

class AiderProbe final : public Probe {
 public:
  // `roots`: the usual project folders that existed when the registry was built, each with its
  // search depth; `history_file`: the file AIDER_CHAT_HISTORY_FILE named then.
  AiderProbe(std::vector<AiderCandidate> roots, std::optional<std::filesystem::path> history_file,
             const platform::Clock& clock = platform::system_clock(), const platform::Environment& env = platform::system_environment());

  std::string_view name() const override { return "aider"; }
  bool is_available() const override;
  // One sample per history file written within the last 600 s: those in the folders the last
  // folder search found (redone every 300 s), then the one AIDER_CHAT_HISTORY_FILE names.
  std::vector<AiSample> scan() override;

 private:
  std::vector<std::filesystem::path> search_folders();

  std::vector<AiderCandidate> roots_;
  std::optional<std::filesystem::path> history_file_;
  const platform::Clock* clock_;
  const platform::Environment* env_;
  // Each reported file's size at the previous scan, by file id.
  std::unordered_map<std::string, std::uint64_t> sizes_;
  FolderCache folder_cache_;
};

}  // namespace kestrum::probes
