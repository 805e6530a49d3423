// The OpenCode probe: sessions from OpenCode's SQLite database, one query per scan. A store whose
// messages are not indexed by session gets its sessions first, then the latest message of every
// session from what the probe remembers of the message table: read whole on the first scan, when
// the file was replaced and every PROBE_DB_FULL_PASS_SECS, and otherwise only the rows added since
// (by rowid) on each scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "probes/probe.h"
#include "platform/clock.h"

namespace kestrum::probes {

class OpenCodeProbe final : public Probe {
 public:
  explicit OpenCodeProbe(std::optional<std::filesystem::path> db_path,
                         const platform::Clock& clock = platform::system_clock());
  ~OpenCodeProbe() override;

  std::string_view name() const override { return "opencode"; }
  bool is_available() const override;
  // One sample per session that is not archived and was updated in the last ten minutes.
  std::vector<AiSample> scan() override;

  // SQLite's full-scan steps over the statements of the last scan: for tests and benchmarks.
  std::uint64_t last_full_scan_steps() const { return last_full_scan_steps_; }

  // How the last scan of a store without the session index read the message table: for tests
  // and benchmarks.
  struct MessageRead {
    bool full = false;       // the whole table (else only the rows added since the previous scan)
    std::uint64_t rows = 0;  // message rows read
  };
  const MessageRead& last_message_read() const { return last_message_read_; }

  // What the probe remembers of an unindexed message table between scans.
  struct LatestMessages;

 private:
  std::optional<std::filesystem::path> db_path_;
  const platform::Clock* clock_;
  // Each session's update time (Unix ms) at the previous scan.
  std::unordered_map<std::string, std::int64_t> last_updates_;
  std::uint64_t last_full_scan_steps_ = 0;
  std::unique_ptr<LatestMessages> latest_;
  MessageRead last_message_read_;
};

}  // namespace kestrum::probes
