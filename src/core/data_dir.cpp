#include "core/data_dir.h"

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "platform/known_folders.h"
#include "core/utf8.h"

namespace kestrum::core {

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
  std::error_code ec;
  if (written) {
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return {};
    written = Error{ec.message()};
  }
  // What a failed write left (an empty or partial file) goes; anything else under that name is
  // not this write's.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(tmp, ec))) std::filesystem::remove(tmp, ec);
  return written;
}

Status check_writable(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / "write-check.tmp";
  Status written = platform::write_private_file(probe, std::string(4096, '\0'), /*sync=*/true);
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return written;
}

void remove_temporary_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!path_text(it->path().filename()).ends_with(".tmp")) continue;
    std::error_code kind;
    if (it->symlink_status(kind).type() == std::filesystem::file_type::regular) stale.push_back(it->path());
  }
  for (const std::filesystem::path& path : stale) std::filesystem::remove(path, ec);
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

}  // namespace kestrum::core
