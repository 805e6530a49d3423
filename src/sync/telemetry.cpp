#include "sync/telemetry.h"

#include <algorithm>

#include "core/time_format.h"
#include "sync/device_api.h"

namespace kestrum::sync {
namespace {

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > TELEMETRY_NAME_MAX_BYTES) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

nlohmann::json filter_props(const nlohmann::json& props) {
  nlohmann::json out = nlohmann::json::object();
  if (!props.is_object()) return out;
  for (const auto& [key, value] : props.items()) {
    if (key.size() > TELEMETRY_PROP_MAX_BYTES) continue;
    const bool kept = value.is_boolean() || value.is_number() ||
                      (value.is_string() && value.get_ref<const std::string&>().size() <= TELEMETRY_PROP_MAX_BYTES);
    if (kept) out[key] = value;
  }
  return out;
}

}  // namespace

TelemetryBuffer& telemetry_buffer() {
  static auto* buffer = new TelemetryBuffer;
  return *buffer;
}

void push_telemetry_event(std::deque<TelemetryEvent>& events, TelemetryEvent event) {
  events.push_back(std::move(event));
  while (events.size() > TELEMETRY_BUFFER_MAX) events.pop_front();
}

void track_event(std::string_view name, const nlohmann::json& props, TelemetryBuffer& buffer,
                 const platform::Clock& clock) {
  if (!valid_name(name)) return;
  TelemetryEvent event;
  event.name = std::string(name);
  event.props = filter_props(props);
  const platform::WallTime now = clock.wall_now();
  event.ts = core::wall_ms(now);
  std::lock_guard lock(buffer.mutex);
  push_telemetry_event(buffer.events, std::move(event));
}

std::string telemetry_batch_body(const std::deque<TelemetryEvent>& events) {
  nlohmann::json list = nlohmann::json::array();
  for (const TelemetryEvent& e : events) {
    list.push_back(nlohmann::json{{"event", e.name}, {"props", e.props}, {"ts", e.ts}});
  }
  const nlohmann::json body{{"events", std::move(list)}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void flush_telemetry(const core::Config& config, const HttpClient* client, TelemetryBuffer& buffer) {
  std::deque<TelemetryEvent> batch;
  {
    std::lock_guard lock(buffer.mutex);
    const std::size_t n = std::min(buffer.events.size(), TELEMETRY_BATCH_MAX);
    batch.assign(std::make_move_iterator(buffer.events.begin()),
                 std::make_move_iterator(buffer.events.begin() + static_cast<std::ptrdiff_t>(n)));
    buffer.events.erase(buffer.events.begin(), buffer.events.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (batch.empty()) return;
  if (client != nullptr && DeviceApi(client, config.server_url, config.device_token).post(TELEMETRY_PATH, telemetry_batch_body(batch))) {
    return;
  }
  // Put back in front of what was recorded meanwhile; the cap drops the oldest.
  std::lock_guard lock(buffer.mutex);
  std::deque<TelemetryEvent> newer;
  newer.swap(buffer.events);
  for (TelemetryEvent& e : batch) push_telemetry_event(buffer.events, std::move(e));
  for (TelemetryEvent& e : newer) push_telemetry_event(buffer.events, std::move(e));
}

nlohmann::json settings_props(const core::Config& config) {
  return nlohmann::json{{"autostart", config.autostart}, {"ocr", config.ocr}, {"screenshots", config.screenshots}};
}

}  // namespace kestrum::sync
