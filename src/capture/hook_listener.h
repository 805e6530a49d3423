// The loopback API the browser extension talks to, on 127.0.0.1:43117. Through it the extension
// finds the agent (/ping), obtains the listener key by proving it belongs to the same account
// (/link), reports the active tab and web AI chats (/tab), and reads and changes the tracking
// state (/state, /pause, /resume) and three settings (/settings).
//
// One listener thread receives requests and judges each on its head: a failed Origin rule, an
// unknown route and a keyed route without the right key are answered there at once, so a request
// without the key never takes one of the keyed requests' handler slots. /ping is answered there
// too, always (never "busy"). A keyed request takes a slot only once its body has arrived whole:
// it runs while fewer than 8 keyed handlers that started within the last 30 seconds are still
// running, and is answered 503 "busy" otherwise (on its head already, without its body being read,
// when the slots are full then). /link is refused the same way on its head, and runs under a limit
// of its own. A request whose head and body have not arrived whole within 10 seconds of its first
// line is closed with its connection, so a body that trickles in holds nothing for long. The
// admitted requests run on handler threads that are reused (see `HookListener`).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/browser_tab.h"
#include "capture/hook_control.h"
#include "core/channel.h"
#include "core/json_record.h"
#include "core/server_records.h"
#include "platform/clock.h"
#include "platform/http_server.h"
#include "probes/probe.h"

namespace kestrum::capture {

inline constexpr std::uint16_t HOOK_LISTENER_PORT = 43117;
inline constexpr std::uint64_t HOOK_BIND_RETRY_MAX_SECS = 60;
inline constexpr std::size_t HOOK_MAX_ACTIVE_HANDLERS = 8;
inline constexpr std::uint64_t HOOK_HANDLER_FORGET_SECS = 30;
// The time a request's head and body have to arrive whole, from its first line.
inline constexpr std::uint64_t HOOK_REQUEST_ARRIVAL_SECS = 10;
inline constexpr std::size_t HOOK_LINK_BODY_MAX = 1024;
inline constexpr std::size_t HOOK_SMALL_BODY_MAX = 4096;
inline constexpr std::size_t HOOK_TAB_BODY_MAX = 65536;
inline constexpr std::size_t TAB_TEXT_MAX_CHARS = 4000;
inline constexpr std::uint64_t WEB_ELAPSED_CAP_SECS = 120;
// Connections the listener keeps open at most (fewer under a low descriptor limit, see
// `platform::LoopbackServerOptions::connection_limit`).
inline constexpr unsigned HOOK_MAX_CONNECTIONS = 1024;

// A Unix-seconds time shared between threads; 0 until first set.
using StampHandle = std::shared_ptr<std::atomic<std::int64_t>>;

// What the listener works with, captured once when it starts.
struct HookListenerContext {
  core::Sender<BrowserTab> tab_tx;
  core::Sender<probes::AiSample> web_observation_tx;
  std::string listener_key;  // the configured key as it stood at start-up
  std::shared_ptr<HookControl> control;
  StampHandle extension_seen_at;
  StampHandle extension_keyless_at;
  // Wall clock for the stamps, monotonic clock for the handler registry.
  const platform::Clock* clock = &platform::system_clock();
  // 43117 in the program; tests use a free port (0: the system chooses).
  std::uint16_t port = HOOK_LISTENER_PORT;
  // A connection that sends nothing for this long is closed.
  std::chrono::seconds idle_timeout{15};
  // A request not arrived whole this long after its first line is closed (10 s in the program).
  std::chrono::milliseconds arrival_timeout = std::chrono::seconds(HOOK_REQUEST_ARRIVAL_SECS);
  // The most connections open at once; the one idle the longest makes room for a newcomer.
  unsigned max_connections = HOOK_MAX_CONNECTIONS;
};

// The handlers running now: (id, start on the monotonic clock), in registration order.
class HandlerRegistry {
 public:
  // Admits a handler started at `now` and answers its id, or nothing when 8 or more handlers that
  // started within the last 30 seconds are still registered.
  std::optional<std::uint64_t> admit(platform::MonotonicInstant now);
  // Whether `admit` at `now` would admit (forgetting the entries 30 seconds old, as it does).
  bool has_room(platform::MonotonicInstant now);
  void remove(std::uint64_t id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, platform::MonotonicInstant>> entries_;
  std::uint64_t next_id_ = 0;
};

// The body of POST /tab.
struct TabEvent {
  std::optional<core::WebAiObservation> ai;
  std::optional<std::string> title;
  bool clear = false;
  std::optional<std::string> host;
  std::optional<std::string> path;
  std::optional<std::string> text;
};

// The body of POST /link; an absent server is the empty text.
struct LinkRequest {
  std::string token;
  std::string server;
};

// The body of POST /settings: absent or null leaves a setting unchanged.
struct SettingsPatch {
  std::optional<bool> autostart;
  std::optional<bool> screenshots;
  std::optional<bool> ocr;
};

// The body of POST /pause: absent or null minutes mean a pause without end.
struct PauseRequest {
  std::optional<std::uint32_t> minutes;
};

const core::json::RecordSpec<TabEvent>& record_spec(std::type_identity<TabEvent>);
const core::json::RecordSpec<LinkRequest>& record_spec(std::type_identity<LinkRequest>);
const core::json::RecordSpec<SettingsPatch>& record_spec(std::type_identity<SettingsPatch>);
const core::json::RecordSpec<PauseRequest>& record_spec(std::type_identity<PauseRequest>);

struct TabRecords {
  std::optional<BrowserTab> tab;
  std::optional<probes::AiSample> observation;
};

// The tab for the capture loop and the web AI observation for the collector from one report.
TabRecords tab_event_to_records(TabEvent event);

// A reply with the value as compact JSON, status 200, content type application/json and the
// allow-origin header.
platform::ServerReply hook_json_reply(const nlohmann::json& value);

// The bytes of the body a route reads: 0 for routes without a body or outside the table.
std::size_t hook_body_limit(std::string_view method, std::string_view target);

// Answers one request (its body already cut to its route's limit).
platform::ServerReply handle_hook_request(const platform::ServerRequest& request, const HookListenerContext& ctx);

class HandlerPool;

// A bound listener, serving once `serve` runs.
//
// Its handler threads are reused: a thread is started only when a request is handed over while no
// thread waits for work. So there are as many as requests were ever in handlers at once (the 8
// keyed ones the 503 rule admits and the /link ones), plus one for each handler that hangs past the
// 30-second rule (its thread stays with it) or ends by a panic (its thread ends with it). A thread
// beyond 8 that finds no work ends. A keyed request enters the registry when its body has arrived,
// as it is handed to a handler, and leaves it as soon as the handler has its answer, before the
// reply is written.
class HookListener {
 public:
  // Binds 127.0.0.1:ctx.port once; the error is the system's text.
  static Result<std::unique_ptr<HookListener>> bind(HookListenerContext ctx);
  // Handlers still running finish on their threads; nothing waits for them.
  ~HookListener();
  std::uint16_t port() const { return server_->port(); }
  // Serves until `stop` or until the server fails.
  void serve() { (void)server_->serve(); }
  void stop() { server_->stop(); }
  // The keyed requests in handlers (the 503 rule's registry).
  const std::shared_ptr<HandlerRegistry>& registry() const { return registry_; }

 private:
  HookListener() = default;
  std::unique_ptr<platform::LoopbackHttpServer> server_;
  std::shared_ptr<HandlerRegistry> registry_;
  std::shared_ptr<HandlerPool> pool_;
};

// Binds, retrying for ever: after a failure it logs "hook listener failed to bind on {port}:
// {error} — retrying in {delay}s", waits the delay (1 s, doubled after each failure, at most
// 60 s) and tries again. Nothing only when `stop` was requested during a wait.
std::unique_ptr<HookListener> bind_hook_listener(const HookListenerContext& ctx, platform::StopRequest* stop = nullptr);

// The listener thread's body: binds (retrying) and serves until the server fails.
void hook_listener_start(HookListenerContext ctx);

}  // namespace kestrum::capture
