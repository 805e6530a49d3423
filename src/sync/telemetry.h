// Usage events: recorded by name with a few flat properties, buffered in memory (never on disk)
// and sent in batches to "/api/telemetry" after each heartbeat reply that was read. Best effort:
// an event that breaks the rules is dropped without a word, the buffer keeps the newest 200, and
// nothing here reaches a user or a log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "platform/clock.h"
#include "sync/http_client.h"

namespace kestrum::sync {

inline constexpr std::size_t TELEMETRY_NAME_MAX_BYTES = 40;
inline constexpr std::size_t TELEMETRY_PROP_MAX_BYTES = 40;
inline constexpr std::size_t TELEMETRY_BUFFER_MAX = 200;
inline constexpr std::size_t TELEMETRY_BATCH_MAX = 50;

inline constexpr std::string_view TELEMETRY_PATH = "/api/telemetry";

struct TelemetryEvent {
  std::string name;
  nlohmann::json props = nlohmann::json::object();  // flat: booleans, numbers, short strings
  std::int64_t ts = 0;                              // Unix milliseconds
  friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

// The events waiting to be sent, oldest first, behind one mutex.
struct TelemetryBuffer {
  std::mutex mutex;
  std::deque<TelemetryEvent> events;
};

// The process's buffer; never destroyed.
TelemetryBuffer& telemetry_buffer();

// Appends one event and drops the oldest beyond TELEMETRY_BUFFER_MAX. The caller holds the lock.
void push_telemetry_event(std::deque<TelemetryEvent>& events, TelemetryEvent event);

// Records an event: a name of 1 to 40 bytes of "a".."z" and "_", else dropped; of `props` only the
// members of an object whose key is at most 40 bytes and whose value is a boolean, a number or a
// string of at most 40 bytes are kept (anything else gives an empty object).
void track_event(std::string_view name, const nlohmann::json& props, TelemetryBuffer& buffer = telemetry_buffer(),
                 const platform::Clock& clock = platform::default_clock());

// Sends the oldest TELEMETRY_BATCH_MAX events as {"events":[{"event","props","ts"},...]} with the
// copy's server URL and token through `device_api_send` on `client` (nullptr: "offline"). A failed
// send puts the batch back in front of the events recorded meanwhile.
void flush_telemetry(const core::Config& config, const HttpClient* client, TelemetryBuffer& buffer = telemetry_buffer());

// The body of one batch.
std::string telemetry_batch_body(const std::deque<TelemetryEvent>& events);

// {"autostart":bool,"ocr":bool,"screenshots":bool} of the configuration.
nlohmann::json settings_props(const core::Config& config);

}  // namespace kestrum::sync
