#include "sync/live_totals.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/server_records.h"
#include "core/time_format.h"
#include "sync/device_api.h"
#include "sync/rfc3339.h"

namespace kestrum {
namespace {

// Days from 0001-01-01 (day 1) to 1970-01-01.
constexpr std::int64_t kEpochDayNumber = 719163;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::int64_t offset_at(const platform::LocalZone& zone, std::int64_t t) { return zone.utc_offset_at(t).value_or(0); }

// Days since 1970-01-01 of the local date at `sec`.
std::int64_t local_days(std::int64_t sec, const platform::LocalZone& zone) {
  return floor_div(sec + offset_at(zone, sec), 86400);
}

// The earliest instant whose local wall time is `local` (seconds of a local date-time counted as
// if it were UTC), or none when the zone skips it.
std::optional<std::int64_t> earliest_instant(std::int64_t local, const platform::LocalZone& zone) {
  std::optional<std::int64_t> best;
  const std::int64_t guess = local - offset_at(zone, local);
  for (const std::int64_t probe : {guess - 86400, guess, guess + 86400}) {
    const std::int64_t off = offset_at(zone, probe);
    const std::int64_t t = local - off;
    if (offset_at(zone, t) == off && (!best || t < *best)) best = t;
  }
  return best;
}

std::uint64_t to_whole_secs(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A member that is absent, null or a number; nullopt in the outer optional: malformed.
std::optional<std::optional<double>> optional_number(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return std::nullopt;
  return std::optional<double>(it->get<double>());
}

}  // namespace

std::int64_t wall_ms(const platform::WallTime& t) { return t.sec * 1000 + static_cast<std::int64_t>(t.nsec / 1000000); }

std::int64_t local_day_start_ms(const platform::WallTime& now, const platform::LocalZone& zone) {
  const std::int64_t midnight_local = local_days(now.sec, zone) * 86400;
  if (auto t = earliest_instant(midnight_local, zone)) return *t * 1000;
  if (auto t = earliest_instant(midnight_local + 3600, zone)) return *t * 1000;
  return midnight_local * 1000;
}

std::uint64_t local_day_number(const platform::WallTime& now, const platform::LocalZone& zone) {
  return static_cast<std::uint64_t>(local_days(now.sec, zone) + kEpochDayNumber);
}

std::string epoch_ms_to_rfc3339(std::int64_t ms) {
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  std::int64_t sec = floor_div(ms, 1000);
  if (sec < kMin || sec > kMax) sec = 0;
  const CivilTime c = civil_from_unix(sec);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
                       b == '-' || b == '.' || b == '_';
    if (plain) {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

Result<nlohmann::json> fetch_session_totals(const HttpClient* client, std::string_view server_url,
                                            std::string_view device_token, std::int64_t since_ms, std::int64_t day_ms,
                                            std::span<const std::string> have) {
  if (client == nullptr) return Error{std::string(word::kOffline)};
  std::string url = device_api_url(server_url, SESSION_PATH);
  url += "?since=" + epoch_ms_to_rfc3339(since_ms) + "&day=" + epoch_ms_to_rfc3339(day_ms);
  if (!have.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < have.size(); ++i) {
      if (i > 0) joined += ',';
      joined += have[i];
    }
    url += "&have=" + form_encode(joined);
  }
  Result<platform::HttpResponse> reply = device_api_send(device_token, client->get(std::move(url)));
  if (!reply) return reply.error();
  Result<std::string_view> body = reply_body(*reply);
  if (!body) return body.error();
  nlohmann::json value = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error{std::string(word::kServer)};
  return value;
}

std::optional<DayTotals> read_totals(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto tracked = value.find("trackedSec");
  if (tracked == value.end() || !tracked->is_number()) return std::nullopt;
  const auto target = optional_number(value, "targetSec");
  const auto ai = optional_number(value, "aiSec");
  if (!target || !ai) return std::nullopt;
  std::optional<double> productive;
  const auto split = value.find("split");
  if (split != value.end() && !split->is_null()) {
    if (!split->is_object()) return std::nullopt;
    Result<SplitRaw> raw = deserialize_split_raw(*split);
    if (!raw) return std::nullopt;
    productive = raw->productive;
  }
  const double tracked_sec = tracked->get<double>();
  if (tracked_sec < 0) return std::nullopt;
  DayTotals out;
  out.tracked_sec = to_whole_secs(tracked_sec);
  out.productive_sec = productive ? to_whole_secs(*productive) : 0;
  out.target_sec = *target ? to_whole_secs(**target) : 0;
  if (*ai) out.ai_sec = to_whole_secs(**ai);
  return out;
}

void store_day_totals(TodayTotals& today, const DayTotals& totals, const platform::WallTime& now,
                      const platform::LocalZone& zone) {
  today.roll_day(local_day_number(now, zone));
  today.today_sec.store(totals.tracked_sec);
  today.today_productive_sec.store(totals.productive_sec);
  today.target_sec.store(totals.target_sec);
  if (totals.ai_sec) today.ai_today_sec.store(*totals.ai_sec);
  today.fetched_at_ms.store(static_cast<std::uint64_t>(wall_ms(now)));
}

void live_totals_round(const TotalsHandles& h, const HttpClient* client, const platform::Clock& clock,
                       const platform::LocalZone& zone) {
  if (h.auth_failed->load()) return;
  const std::int64_t now_ms = wall_ms(clock.wall_now());
  if (now_ms - static_cast<std::int64_t>(h.today->fetched_at_ms.load()) < TOTALS_MIN_AGE_MS) return;
  std::string server_url, token;
  {
    std::lock_guard lock(h.config->mutex);
    server_url = h.config->config.server_url;
    token = h.config->config.device_token;
  }
  const std::int64_t day_start = local_day_start_ms(clock.wall_now(), zone);
  Result<nlohmann::json> reply = fetch_session_totals(client, server_url, token, day_start, day_start, {});
  if (!reply) return;
  const std::optional<DayTotals> totals = read_totals(*reply);
  if (!totals) return;
  const platform::WallTime after = clock.wall_now();
  if (local_day_start_ms(after, zone) != day_start) return;  // midnight passed meanwhile
  store_day_totals(*h.today, *totals, after, zone);
}

void live_totals_loop(const TotalsHandles& h, const HttpClient* client, const platform::Clock& clock,
                      const platform::LocalZone& zone, platform::StopRequest* stop) {
  while (h.running->load() && (stop == nullptr || !stop->requested())) {
    live_totals_round(h, client, clock, zone);
    clock.wait_for(std::chrono::seconds(TOTALS_REFRESH_SECS), stop);
  }
}

void live_totals_loop(const TotalsHandles& handles) {
  live_totals_loop(handles, api_http_client(), platform::system_clock(), platform::system_local_zone());
}

}  // namespace kestrum
