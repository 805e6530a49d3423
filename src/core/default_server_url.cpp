// The programs' default server URL: the KESTRUM_DEFAULT_SERVER_URL build setting.
#include "core/default_server_url.h"

#include "kestrum/build_settings.h"

namespace kestrum::core {

extern const std::string_view DEFAULT_SERVER_URL = build::kDefaultServerUrl;

}  // namespace kestrum::core
