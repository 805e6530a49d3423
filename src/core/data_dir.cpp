#include "core/data_dir.h"

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "platform/known_folders.h"
#include "core/utf8.h"

namespace kestrum {

std::filesystem::path data_dir() {
  std::filesystem::path base = platform::roaming_app_data_dir().value_or(std::filesystem::path("."));
  std::filesystem::path dir = base / "kestrum";
  (void)platform::create_private_dirs(dir);
  (void)platform::make_dir_private(dir);  // also when it was made before with wider access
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

bool older_by_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_text(a.filename()) < path_text(b.filename());
}

void keep_newest(std::vector<std::filesystem::path> files, std::size_t keep, OlderFile older) {
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end(), older);
  std::error_code ec;
  for (std::size_t i = 0; i + keep < files.size(); ++i) std::filesystem::remove(files[i], ec);
}

}  // namespace kestrum
