#include "core/data_dir.h"

#include <system_error>

#include "platform/fs.h"
#include "platform/known_folders.h"

namespace kestrum {

std::filesystem::path data_dir() {
  std::filesystem::path base = platform::roaming_app_data_dir().value_or(std::filesystem::path("."));
  std::filesystem::path dir = base / "kestrum";
  (void)platform::create_private_dirs(dir);
  return dir;
}

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // Flushed before the rename, so a crash or power loss cannot leave an empty or partial file
  // under the real name.
  Status written = platform::write_private_file(tmp, bytes, /*sync=*/true);
  if (!written) return written;
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Error{ec.message()};
  return {};
}

}  // namespace kestrum
