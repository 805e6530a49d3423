#include "capture/chat_project_refresh.h"

#include <mutex>
#include <string>

#include "core/agent_log.h"
#include "core/server_records.h"
#include "sync/device_api.h"

namespace kestrum {

namespace {

Result<ProjectsResponse> fetch_projects(const Config& copy, const ChatProjectsRefreshEnv& env) {
  const HttpClient* client = env.api_client ? env.api_client() : api_http_client();
  if (client == nullptr) return Error{std::string(word::kOffline)};
  Result<platform::HttpResponse> reply =
      device_api_send(copy.device_token, client->get(device_api_url(copy.server_url, "/api/devices/projects")));
  if (!reply) return reply.error();
  return read_json_reply<ProjectsResponse>(*reply);
}

}  // namespace

void fetch_chat_projects(std::optional<platform::MonotonicInstant>& fetched_at, const probes::ChatProjects& projects,
                         const ConfigHandle& config, const Config& copy, bool allowed,
                         const ChatProjectsRefreshEnv& env) {
  const platform::MonotonicInstant now = env.clock->monotonic_now();
  if (allowed && copy.chat_project_matching) {
    const bool fresh = fetched_at && now >= *fetched_at &&
                       std::chrono::duration_cast<std::chrono::seconds>(now - *fetched_at).count() <
                           static_cast<std::int64_t>(CHAT_PROJECTS_REFRESH_SECS);
    if (!fresh || projects.snapshot() == nullptr) {
      Result<ProjectsResponse> fetched = fetch_projects(copy, env);
      if (fetched) {
        probes::set_chat_projects(projects, std::move(fetched->projects));
        fetched_at = now;
      } else {
        agent_log("chat project matching: project list fetch failed: " + fetched.error_text());
      }
    }
  } else {
    probes::set_chat_projects(projects, std::nullopt);
  }
  bool matching;
  {
    std::lock_guard lock(config->mutex);
    matching = config->config.chat_project_matching;
  }
  if (!matching) probes::set_chat_projects(projects, std::nullopt);
}

}  // namespace kestrum
