#include "sync/project_list.h"

#include <string>
#include <utility>

#include "sync/device_api.h"

namespace kestrum::sync {

Result<std::vector<core::ProjectTerms>> fetch_project_list(const HttpClient* client, std::string_view server_url,
                                                     std::string_view device_token) {
  Result<platform::HttpResponse> reply = DeviceApi(client, server_url, device_token).get(PROJECTS_PATH);
  if (!reply) return reply.error();
  Result<core::ProjectsResponse> list = read_json_reply<core::ProjectsResponse>(*reply);
  if (!list) return list.error();
  return std::move(list->projects);
}

}  // namespace kestrum::sync
