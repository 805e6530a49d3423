#include "sync/project_list.h"

#include <string>
#include <utility>

#include "sync/device_api.h"

namespace kestrum {

Result<std::vector<ProjectTerms>> fetch_project_list(const HttpClient* client, std::string_view server_url,
                                                     std::string_view device_token) {
  if (client == nullptr) return Error{std::string(word::kOffline)};
  Result<platform::HttpResponse> reply =
      device_api_send(device_token, client->get(device_api_url(server_url, PROJECTS_PATH)));
  if (!reply) return reply.error();
  Result<ProjectsResponse> list = read_json_reply<ProjectsResponse>(*reply);
  if (!list) return list.error();
  return std::move(list->projects);
}

}  // namespace kestrum
