// A probe over one tool's JSON Lines session logs below one root folder: the folders that hold
// live logs are searched for (again every LIST_CACHE_SECS), the live logs in them are followed
// with the session-file watcher, and the tool's line reader says what each line means. The tools
// that need nothing more differ only in their settings (codex.h, gemini_cli.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/chat_match.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "probes/session_files.h"

namespace kestrum::probes {

struct LogFolderSettings {
  std::string_view name;        // static text: the probe's name and the tool of its samples
  std::uint32_t search_depth;   // levels below the root searched for folders holding live logs
  ChatLineParser parse;         // the tool's line reader
  bool (*waiting)(std::string_view role);  // whether the last speaker leaves the user to answer
};

class LogFolderProbe : public Probe {
 public:
  LogFolderProbe(const LogFolderSettings& settings, std::optional<std::filesystem::path> root, ChatProjects projects,
                 const platform::Clock& clock, const platform::Environment& env);

  std::string_view name() const override { return settings_.name; }
  // The root is a folder (links followed).
  bool is_available() const override;
  // One sample per live log, as the watcher's `scan_logs` builds it.
  std::vector<AiSample> scan() override;

 private:
  LogFolderSettings settings_;
  std::optional<std::filesystem::path> root_;
  JsonlWatcher watcher_;
  FolderCache folder_cache_;
  const platform::Clock* clock_;
};

}  // namespace kestrum::probes
