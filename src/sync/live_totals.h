// Today's totals from the server: GET "/api/desktop/session" with the start of the local day,
// read into `DayTotals` and stored into the `TodayTotals` counters. The totals refresher
// (`live_totals_loop`) asks every five minutes; the session-detail command asks with the same
// request and stores the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/config_handle.h"
#include "core/shared_flag.h"
#include "core/time_format.h"
#include "core/today.h"
#include "platform/clock.h"
#include "platform/local_zone.h"
#include "sync/http_client.h"

namespace kestrum::sync {

inline constexpr std::uint64_t TOTALS_REFRESH_SECS = 300;
inline constexpr std::int64_t TOTALS_MIN_AGE_MS = 300000;
inline constexpr std::string_view SESSION_PATH = "/api/desktop/session";

struct DayTotals {
  std::uint64_t tracked_sec = 0;
  std::uint64_t productive_sec = 0;
  std::uint64_t target_sec = 0;
  std::optional<std::uint64_t> ai_sec;
  friend bool operator==(const DayTotals&, const DayTotals&) = default;
};

// application/x-www-form-urlencoded: letters, digits and *-._ stay, a space is "+", every other
// byte is %XX.
std::string form_encode(std::string_view text);

// GET server URL + "/api/desktop/session?since=<since>&day=<day>[&have=<texts joined by ",">]"
// through `device_api_send` on `client` (nullptr: "offline"); the reply parsed as JSON, or a
// result word ("unpaired", "offline", "signed_out", "server", the last also for a body that is
// not JSON).
Result<nlohmann::json> fetch_session_totals(const HttpClient* client, std::string_view server_url,
                                            std::string_view device_token, std::int64_t since_ms, std::int64_t day_ms,
                                            std::span<const std::string> have);

// The totals of a reply: "trackedSec" a number of at least 0 (required), "targetSec" and "aiSec"
// numbers or null, "split" null or an object whose "productive" is a number; anything else gives
// none. Seconds are cut toward zero and held within 0..2^64-1.
std::optional<DayTotals> read_totals(const nlohmann::json& value);

// Stores totals read at `now`: a new local day first zeroes the day's counters; the AI seconds
// only when the reply had them; then the fetch time.
void store_day_totals(core::TodayTotals& today, const DayTotals& totals, const platform::WallTime& now,
                      const platform::LocalZone& zone);

struct TotalsHandles {
  core::SharedFlag running;
  core::SharedFlag auth_failed;
  core::ConfigHandle config;
  core::TodayHandle today;
};

// One round of the refresher: skipped while parked or when the last update is younger than five
// minutes; a result dropped when local midnight passed during the request; every failure silent.
void live_totals_round(const TotalsHandles& handles, const HttpClient* client, const platform::Clock& clock,
                       const platform::LocalZone& zone);

// The thread body: a round at once, then one every TOTALS_REFRESH_SECS while `running` is set.
void live_totals_loop(const TotalsHandles& handles, const HttpClient* client, const platform::Clock& clock,
                      const platform::LocalZone& zone, platform::StopRequest* stop = nullptr);
// The same on api_http_client(), the system clock and zone.
void live_totals_loop(const TotalsHandles& handles);

}  // namespace kestrum::sync
