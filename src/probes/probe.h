// The AI-session probes: one object per AI coding tool, each reading that tool's own local store
// and turning its live sessions into `AiSample` records once per scan.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::probes {

// Token and cost sums never wrap: a sum past the largest value stays at it.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

// What a session was doing at the scan that sampled it.
enum class SampleState : std::uint8_t {
  Working = 0,      // new activity since the probe's previous scan (a first sighting counts)
  WaitingUser = 1,  // no new activity; the last message came from the assistant
  Running = 2,      // no new activity otherwise, or the probe cannot tell
};

// "Working", "WaitingUser" or "Running".
std::string_view sample_state_name(SampleState state);

// One observation of one session, built fresh by every scan.
struct AiSample {
  std::optional<std::uint64_t> elapsed_sec;  // probes leave it empty
  std::string tool;                          // the probe's name
  std::string external_id;                   // the session within its tool
  std::optional<std::string> project_path;
  std::optional<std::string> model;
  std::optional<std::string> title;          // probes leave it empty
  std::optional<std::string> chat_project_id;
  std::string_view source = "probe";         // static text
  std::uint64_t tokens = 0;                  // usage of the lines read in this scan only
  double cost_usd = 0.0;                     // the same lines' cost
  bool active = false;                       // known at the previous scan and changed since
  SampleState state = SampleState::Working;

  friend bool operator==(const AiSample&, const AiSample&) = default;
};

// One AI tool's data source. Probes never report or raise errors: what they cannot read they leave
// out. All three operations run on the thread that owns the probe list, one at a time.
class Probe {
 public:
  virtual ~Probe() = default;

  // Static text: the probe's name and the `tool` of its samples.
  virtual std::string_view name() const = 0;
  // Whether the tool's data is present now. May look at the file system; changes nothing.
  virtual bool is_available() const = 0;
  // One sample per live session, in the probe's own order. Keeps what it learns between scans.
  virtual std::vector<AiSample> scan() = 0;
};

using ProbeList = std::vector<std::unique_ptr<Probe>>;

}  // namespace kestrum::probes
