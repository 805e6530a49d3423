// The chat-project list the server keeps for this device: GET "/api/devices/projects" with the
// device token. Both programs refresh their chat matching from it.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/server_records.h"
#include "sync/http_client.h"

namespace kestrum::sync {

inline constexpr std::string_view PROJECTS_PATH = "/api/devices/projects";

// The list, or the result word of the failure: "offline" (also for no client), "unpaired",
// "signed_out", or "server" for a reply that does not read as a project list.
Result<std::vector<core::ProjectTerms>> fetch_project_list(const HttpClient* client, std::string_view server_url,
                                                     std::string_view device_token);

}  // namespace kestrum::sync
