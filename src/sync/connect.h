// Browser sign-in: `start_connect` makes a one-time claim code and starts `connect_worker`, which
// registers the claim with the server and hands its first result back; on success the command
// opens the server's connect page for the code in the user's browser. The worker then polls until
// the server hands over the device token, stores it and leaves the agent paired but waiting for a
// start. The state word ("waiting", "done", "expired") tells the frontend where the sign-in is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/channel.h"
#include "core/config_handle.h"
#include "core/panic.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "sync/http_client.h"
#include "core/shared_flag.h"

namespace kestrum::sync {

inline constexpr std::uint64_t CONNECT_TIMEOUT_SECS = 30;
inline constexpr std::uint64_t CONNECT_POLL_INTERVAL_SECS = 2;
inline constexpr std::uint32_t CONNECT_MAX_POLLS = 450;
inline constexpr std::size_t CONNECT_CLAIM_CODE_BYTES = 16;

inline constexpr std::string_view CONNECT_CLAIM_PATH = "/api/devices/claim";
inline constexpr std::string_view CONNECT_PAGE_PATH = "/connect-device?code=";
inline constexpr std::string_view CONNECT_DEVICE_FALLBACK_NAME = "My computer";

// The sign-in state word, behind its own lock: "idle", "waiting", "done" or "expired".
struct ConnectStateBox {
  std::mutex mutex;
  std::string word = "idle";
};
using ConnectStateHandle = std::shared_ptr<ConnectStateBox>;
using ConnectAttempt = std::shared_ptr<std::atomic<std::uint64_t>>;

inline ConnectStateHandle make_connect_state(std::string word) {
  auto h = std::make_shared<ConnectStateBox>();
  h->word = std::move(word);
  return h;
}
std::string connect_state_word(const ConnectStateHandle& state);
void set_connect_state(const ConnectStateHandle& state, std::string word);

// The shared handles sign-in reads and writes.
struct ConnectHandles {
  core::ConfigHandle config;
  ConnectStateHandle connect_state;
  ConnectAttempt connect_attempt;
  core::SharedFlag auth_failed;
  bool test_mode = false;
};

// What sign-in needs of the desktop and the system. Everything a worker uses is held by value or
// shared, so a worker may outlive its caller.
struct ConnectEnvironment {
  // The worker's own client: CONNECT_TIMEOUT_SECS per request, no default headers, no redirects.
  std::function<Result<HttpClient>()> make_client;
  // Opens a web address with the system's default handler (never through a shell); false when
  // it could not.
  std::function<bool(const std::string& url)> open_url;
  std::function<void()> place_widget;
  std::function<void()> apply_autostart;  // turns start-at-login on
  std::shared_ptr<const platform::Clock> clock;
  std::shared_ptr<const platform::Environment> env;
  // The server base URL from the configured one (`connect_base_url` in the program).
  std::function<std::string(std::string_view)> base_url;
  // Receives the started worker; the program lets it run detached.
  std::function<void(core::WorkerThread)> keep_worker;
};

// The program's environment around the desktop's URL opener, widget placement and autostart.
ConnectEnvironment system_connect_environment(std::function<bool(const std::string&)> open_url,
                                              std::function<void()> place_widget,
                                              std::function<void()> apply_autostart);

// Every trailing "/" removed, then `effective_server_url` (a loopback server becomes the default).
std::string connect_base_url(std::string_view server_url);
// COMPUTERNAME, else HOSTNAME, when set and valid UTF-8; the value unless it is blank; else (or
// when the first one set is blank) "My computer".
std::string connect_device_name(const platform::Environment& env);

// The command: answers success when the claim was accepted (the connect page is then opened and
// the state is "waiting"), else the error text (logged; the state stays).
Status start_connect(const ConnectHandles& handles, const ConnectEnvironment& env);

struct ConnectWorkerData {
  ConnectHandles handles;
  ConnectEnvironment env;
  std::string base_url;
  std::string code;
  std::uint64_t attempt = 0;
};

// The worker's body: sends the first result (the claim's outcome) on `first_result`, then polls.
void connect_worker(ConnectWorkerData data, core::Sender<Status> first_result);
// Waits for the worker's first result; "connect thread ended" when it ended without one.
Status await_connect_result(core::Receiver<Status>& receiver);

}  // namespace kestrum::sync
