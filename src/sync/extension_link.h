// Linking the browser extension to this device: POST "/api/devices/link" with {"token": <token>}
// through the device API, with the device token.
#pragma once

#include <string_view>

#include "sync/http_client.h"

namespace kestrum::sync {

inline constexpr std::string_view EXTENSION_LINK_PATH = "/api/devices/link";

// Whether the server accepted the link token. False without a client (it could not be built)
// and for every result word ("unpaired", "offline", "signed_out", "server").
bool link_extension(const HttpClient* client, std::string_view server_url, std::string_view device_token,
                    std::string_view link_token);

}  // namespace kestrum::sync
