#include "platform/build_os.h"

namespace kestrum::platform {

std::string_view os_word() { return "linux"; }

}  // namespace kestrum::platform
