#include "platform/path_text.h"

namespace kestrum::platform {

const std::string* path_bytes(const std::filesystem::path&) { return nullptr; }

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  try {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> path_to_text(const std::filesystem::path& path) {
  try {
    const std::u8string u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kestrum::platform
