// The probes' own file layer: every metadata read, folder listing, file open and byte read that a
// probe makes goes through here and is counted, so tests and benchmarks can check what a scan
// costs (a quiet log is not opened, a partial scan lists without reading, a newly seen log costs
// at most its last 64 KiB). A scan runs on one thread; the counts are that thread's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/file_info.h"
#include "platform/file_read.h"

namespace kestrum::probes {

struct ProbeIoCounters {
  std::uint64_t metadata_calls = 0;   // metadata reads of a path (links followed or not)
  std::uint64_t folder_listings = 0;  // folders listed (or tried)
  std::uint64_t files_opened = 0;     // files opened for reading (or tried)
  std::uint64_t bytes_read = 0;       // bytes read from opened files

  friend bool operator==(const ProbeIoCounters&, const ProbeIoCounters&) = default;
};

// The calling thread's counts since it started or since the last reset.
ProbeIoCounters& probe_io_counters();
inline void reset_probe_io_counters() { probe_io_counters() = ProbeIoCounters{}; }

// platform::file_info, counted.
std::optional<platform::FileInfo> probe_file_info(const std::filesystem::path& path, bool follow_links);
// platform::file_info_native, counted the same.
std::optional<platform::FileInfo> probe_file_info_native(const std::filesystem::path::string_type& native_path,
                                                         bool follow_links);
// platform::list_dir, counted.
Result<std::vector<platform::DirEntry>> probe_list_dir(const std::filesystem::path& dir,
                                                       platform::FileIdentity* identity = nullptr);
// platform::ReadOnlyFile::open, counted; reads through `probe_read_at` are counted too.
Result<platform::ReadOnlyFile> probe_open_file(const std::filesystem::path& path);
Result<std::size_t> probe_read_at(platform::ReadOnlyFile& file, std::uint64_t offset, char* out, std::size_t count);

// ---- file checks remembered for one scan ------------------------------------------------------
//
// Session logs name the same files over and over (a transcript may read one file a thousand
// times). While a `ScanFileChecks` lives on a thread, `probe_is_dir_native` checks each path once
// and answers from memory after that; the answers go with the outermost scope, so the next scan
// sees the files as they are then. A probe's scan opens one; without one every call checks.

class ScanFileChecks {
 public:
  ScanFileChecks();
  ~ScanFileChecks();
  ScanFileChecks(const ScanFileChecks&) = delete;
  ScanFileChecks& operator=(const ScanFileChecks&) = delete;

 private:
  bool outermost_ = false;
};

// Whether the path (as its native string) names a folder, links followed; false when its metadata
// cannot be read. Within a `ScanFileChecks` each path is checked once.
bool probe_is_dir_native(const std::filesystem::path::string_type& native_path);

// ---- the time limit of a probe's scan -------------------------------------------------------
//
// Another program's store can be far larger or slower than usual (an unindexed database, a
// folder full of links); a scan must still end soon, so that a stop of the program is never held
// for long. While a `ScanTimeLimit` lives, the calling thread's probe work has a deadline on the
// system's monotonic clock: walks list no further folder and database statements are interrupted
// once it has passed (what was read by then is used).

// The limit `scan_probes` gives each probe's availability test and scan.
inline constexpr std::chrono::milliseconds PROBE_SCAN_LIMIT{2000};

class ScanTimeLimit {
 public:
  explicit ScanTimeLimit(std::chrono::nanoseconds limit);
  ~ScanTimeLimit();
  ScanTimeLimit(const ScanTimeLimit&) = delete;
  ScanTimeLimit& operator=(const ScanTimeLimit&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> previous_;
};

// True when the calling thread runs under a time limit that has passed.
bool probe_scan_expired();

}  // namespace kestrum::probes
