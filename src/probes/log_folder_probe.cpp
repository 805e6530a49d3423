#include "probes/log_folder_probe.h"

#include "probes/probe_roots.h"

namespace kestrum::probes {

LogFolderProbe::LogFolderProbe(const LogFolderSettings& settings, std::optional<std::filesystem::path> root,
                               ChatProjects projects, const platform::Clock& clock, const platform::Environment& env)
    : settings_(settings), root_(std::move(root)), watcher_(std::move(projects), env), clock_(&clock) {}

bool LogFolderProbe::is_available() const { return root_is_dir(root_); }

std::vector<AiSample> LogFolderProbe::scan() {
  const std::vector<FoundFile> logs = find_recent_logs(folder_cache_, *clock_, root_, settings_.search_depth);
  return watcher_.scan_logs(settings_.name, logs, settings_.parse, settings_.waiting);
}

}  // namespace kestrum::probes
