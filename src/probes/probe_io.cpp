#include "probes/probe_io.h"

#include <unordered_map>

namespace kestrum::probes {
namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> t_scan_deadline;

// The answers of `probe_is_dir_native` while a scan's scope is open; at most this many are kept
// (a log naming ever new paths empties the memory now and then rather than growing it).
constexpr std::size_t kFileChecksKept = 4096;
struct FileChecks {
  bool open = false;
  std::unordered_map<std::filesystem::path::string_type, bool> is_dir;
};
thread_local FileChecks t_file_checks;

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

ScanFileChecks::ScanFileChecks() : outermost_(!t_file_checks.open) { t_file_checks.open = true; }

ScanFileChecks::~ScanFileChecks() {
  if (!outermost_) return;
  t_file_checks.open = false;
  std::unordered_map<std::filesystem::path::string_type, bool>().swap(t_file_checks.is_dir);
}

bool probe_is_dir_native(const std::filesystem::path::string_type& native_path) {
  FileChecks& checks = t_file_checks;
  if (checks.open) {
    if (auto it = checks.is_dir.find(native_path); it != checks.is_dir.end()) return it->second;
  }
  const auto info = probe_file_info_native(native_path, true);
  const bool is_dir = info && info->is_dir;
  if (checks.open) {
    if (checks.is_dir.size() >= kFileChecksKept) checks.is_dir.clear();
    checks.is_dir.emplace(native_path, is_dir);
  }
  return is_dir;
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
