#include "platform/path_text.h"

namespace kestrum::platform {

const std::string* path_bytes(const std::filesystem::path& path) { return &path.native(); }

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::optional<std::string> path_to_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace kestrum::platform
