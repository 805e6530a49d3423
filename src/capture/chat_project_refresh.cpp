#include "capture/chat_project_refresh.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "core/agent_log.h"

namespace kestrum::capture {

void refresh_chat_projects(std::optional<platform::MonotonicInstant>& fetched_at,
                           const probes::ChatProjects& projects, const core::Config& copy, bool allowed,
                           platform::MonotonicInstant now, const ProjectListFetch& fetch) {
  if (!allowed || !copy.chat_project_matching) {
    probes::set_chat_projects(projects, std::nullopt);
    return;
  }
  const bool fresh = fetched_at && now >= *fetched_at &&
                     std::chrono::duration_cast<std::chrono::seconds>(now - *fetched_at).count() <
                         static_cast<std::int64_t>(CHAT_PROJECTS_REFRESH_SECS);
  if (fresh && projects.snapshot() != nullptr) return;
  Result<std::vector<core::ProjectTerms>> list = fetch(copy);
  if (!list) {
    core::agent_log("chat project matching: project list fetch failed: " + list.error_text());
    return;
  }
  probes::set_chat_projects(projects, std::move(*list));
  fetched_at = now;
}

void fetch_chat_projects(std::optional<platform::MonotonicInstant>& fetched_at, const probes::ChatProjects& projects,
                         const core::ConfigHandle& config, const core::Config& copy, bool allowed,
                         const ChatProjectsRefreshEnv& env) {
  refresh_chat_projects(fetched_at, projects, copy, allowed, env.clock->monotonic_now(), env.fetch);
  bool matching;
  {
    std::lock_guard lock(config->mutex);
    matching = config->config.chat_project_matching;
  }
  if (!matching) probes::set_chat_projects(projects, std::nullopt);
}

}  // namespace kestrum::capture
