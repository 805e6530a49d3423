#include "sync/live_totals.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/server_records.h"
#include "core/time_format.h"
#include "sync/device_api.h"

namespace kestrum::sync {
namespace {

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
  std::string target(SESSION_PATH);
  target += "?since=" + core::epoch_ms_to_rfc3339(since_ms) + "&day=" + core::epoch_ms_to_rfc3339(day_ms);
  if (!have.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < have.size(); ++i) {
      if (i > 0) joined += ',';
      joined += have[i];
    }
    target += "&have=" + form_encode(joined);
  }
  Result<platform::HttpResponse> reply = DeviceApi(client, server_url, device_token).get(target);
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
    Result<core::SplitRaw> raw = core::deserialize_split_raw(*split);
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

void store_day_totals(core::TodayTotals& today, const DayTotals& totals, const platform::WallTime& now,
                      const platform::LocalZone& zone) {
  today.roll_day(core::local_day_number(now, zone));
  today.today_sec.store(totals.tracked_sec);
  today.today_productive_sec.store(totals.productive_sec);
  today.target_sec.store(totals.target_sec);
  if (totals.ai_sec) today.ai_today_sec.store(*totals.ai_sec);
  today.fetched_at_ms.store(static_cast<std::uint64_t>(core::wall_ms(now)));
}

void live_totals_round(const TotalsHandles& h, const HttpClient* client, const platform::Clock& clock,
                       const platform::LocalZone& zone) {
  if (h.auth_failed->load()) return;
  const std::int64_t now_ms = core::wall_ms(clock.wall_now());
  if (now_ms - static_cast<std::int64_t>(h.today->fetched_at_ms.load()) < TOTALS_MIN_AGE_MS) return;
  std::string server_url, token;
  {
    std::lock_guard lock(h.config->mutex);
    server_url = h.config->config.server_url;
    token = h.config->config.device_token;
  }
  const std::int64_t day_start = core::local_day_start_ms(clock.wall_now(), zone);
  Result<nlohmann::json> reply = fetch_session_totals(client, server_url, token, day_start, day_start, {});
  if (!reply) return;
  const std::optional<DayTotals> totals = read_totals(*reply);
  if (!totals) return;
  const platform::WallTime after = clock.wall_now();
  if (core::local_day_start_ms(after, zone) != day_start) return;  // midnight passed meanwhile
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

}  // namespace kestrum::sync
