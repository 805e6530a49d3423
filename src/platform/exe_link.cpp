// The running executable's path read from a link to it (Linux's /proc/self/exe); plain standard
// library, so every build has it.
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs.h"

namespace kestrum::platform {

Result<std::filesystem::path> executable_path_from_link(const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink(link, ec);
  if (ec) return Error{ec.message()};
  // The kernel marks a replaced executable with this suffix; the path of the file is wanted.
  std::string s = p.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return std::filesystem::path(s);
}

}  // namespace kestrum::platform
