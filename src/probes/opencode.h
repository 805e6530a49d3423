// The OpenCode probe: sessions from OpenCode's SQLite database, one query per scan.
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

 private:
  std::optional<std::filesystem::path> db_path_;
  const platform::Clock* clock_;
  // Each session's update time (Unix ms) at the previous scan.
  std::unordered_map<std::string, std::int64_t> last_updates_;
};

}  // namespace kestrum::probes
