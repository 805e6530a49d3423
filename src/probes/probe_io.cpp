#include "probes/probe_io.h"

namespace kestrum::probes {
namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> t_scan_deadline;

}  // namespace

ProbeIoCounters& probe_io_counters() {
  thread_local ProbeIoCounters counters;
  return counters;
}

std::optional<platform::FileInfo> probe_file_info(const std::filesystem::path& path, bool follow_links) {
  ++probe_io_counters().metadata_calls;
  return platform::file_info(path, follow_links);
}

std::optional<platform::FileInfo> probe_file_info_native(const std::filesystem::path::string_type& native_path,
                                                         bool follow_links) {
  ++probe_io_counters().metadata_calls;
  return platform::file_info_native(native_path, follow_links);
}

Result<std::vector<platform::DirEntry>> probe_list_dir(const std::filesystem::path& dir,
                                                       platform::FileIdentity* identity) {
  ++probe_io_counters().folder_listings;
  return platform::list_dir(dir, identity);
}

Result<platform::ReadOnlyFile> probe_open_file(const std::filesystem::path& path) {
  ++probe_io_counters().files_opened;
  return platform::ReadOnlyFile::open(path);
}

Result<std::size_t> probe_read_at(platform::ReadOnlyFile& file, std::uint64_t offset, char* out, std::size_t count) {
  Result<std::size_t> n = file.read_at(offset, out, count);
  if (n) probe_io_counters().bytes_read += *n;
  return n;
}

ScanTimeLimit::ScanTimeLimit(std::chrono::nanoseconds limit) : previous_(t_scan_deadline) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A limit inside another never reaches past the outer one.
  if (previous_ && *previous_ < deadline) deadline = *previous_;
  t_scan_deadline = deadline;
}

ScanTimeLimit::~ScanTimeLimit() { t_scan_deadline = previous_; }

bool probe_scan_expired() { return t_scan_deadline && std::chrono::steady_clock::now() >= *t_scan_deadline; }

}  // namespace kestrum::probes
