// The OpenCode probe: sessions from OpenCode's SQLite database, one query per scan; a store whose
// messages are not indexed by session gets its sessions first, then one pass over the messages.
#pragma once

#include <cstdint>
#include <filesystem>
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

  std::string_view name() const override { return "opencode"; }
  bool is_available() const override;
  // One sample per session that is not archived and was updated in the last ten minutes.
  std::vector<AiSample> scan() override;

  // SQLite's full-scan steps over the statements of the last scan: for tests and benchmarks.
  std::uint64_t last_full_scan_steps() const { return last_full_scan_steps_; }

 private:
  std::optional<std::filesystem::path> db_path_;
  const platform::Clock* clock_;
  // Each session's update time (Unix ms) at the previous scan.
  std::unordered_map<std::string, std::int64_t> last_updates_;
  std::uint64_t last_full_scan_steps_ = 0;
};

}  // namespace kestrum::probes
