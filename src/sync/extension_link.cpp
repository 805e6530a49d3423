#include "sync/extension_link.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sync/device_api.h"

namespace kestrum {

bool link_extension(const HttpClient* client, std::string_view server_url, std::string_view device_token,
                    std::string_view link_token) {
  if (client == nullptr) return false;
  nlohmann::json body = {{"token", std::string(link_token)}};
  PreparedRequest request = client->post(device_api_url(server_url, EXTENSION_LINK_PATH));
  request.json(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return device_api_send(device_token, std::move(request)).ok();
}

}  // namespace kestrum
