#include "sync/extension_link.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sync/device_api.h"

namespace kestrum::sync {

bool link_extension(const HttpClient* client, std::string_view server_url, std::string_view device_token,
                    std::string_view link_token) {
  nlohmann::json body = {{"token", std::string(link_token)}};
  return DeviceApi(client, server_url, device_token)
      .post(EXTENSION_LINK_PATH, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .ok();
}

}  // namespace kestrum::sync
