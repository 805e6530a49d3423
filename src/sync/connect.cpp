#include "sync/connect.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/agent_log.h"
#include "platform/build_os.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/random.h"
#include "sync/claim.h"
#include "core/http_status.h"

namespace kestrum::sync {
namespace {

// A platform clock or environment that lives for the whole process, shared without owning it.
template <class T>
std::shared_ptr<const T> process_wide(const T& object) {
  return std::shared_ptr<const T>(&object, [](const T*) {});
}

// What a poll reply says.
enum class PollAnswer : std::uint8_t { kPending, kToken, kReadyWithoutToken, kUnusableToken };

PollAnswer read_poll_reply(std::string_view body, std::string& token) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return PollAnswer::kPending;
  const auto status = reply.find("status");
  if (status == reply.end() || !status->is_string() || status->get_ref<const std::string&>() != "ready") {
    return PollAnswer::kPending;
  }
  const auto t = reply.find("token");
  if (t == reply.end() || !t->is_string()) return PollAnswer::kReadyWithoutToken;
  if (!usable_device_token(t->get_ref<const std::string&>())) return PollAnswer::kUnusableToken;
  token = t->get<std::string>();
  return PollAnswer::kToken;
}

void expire(const ConnectHandles& h, std::string_view log_line) {
  core::agent_log(log_line);
  set_connect_state(h.connect_state, "expired");
}

void pair_device(const ConnectWorkerData& d, const std::string& token) {
  const ConnectHandles& h = d.handles;
  core::ConfigSnapshot snapshot;
  {
    std::lock_guard lock(h.config->mutex);
    h.config->config.device_token = token;
    h.config->config.tracking = false;
    h.config->config.confirm_pending = true;
    snapshot = core::serialize_config(h.config->config);
  }
  core::save_config(std::move(snapshot));
  h.auth_failed->store(false);
  core::agent_log("connect: signed in, waiting to start");
  set_connect_state(h.connect_state, "done");
  if (d.env.place_widget) d.env.place_widget();
  bool autostart = false;
  {
    std::lock_guard lock(h.config->mutex);
    autostart = h.config->config.autostart;
  }
  if (autostart && d.env.apply_autostart) d.env.apply_autostart();
}

}  // namespace

std::string connect_state_word(const ConnectStateHandle& state) {
  std::lock_guard lock(state->mutex);
  return state->word;
}

void set_connect_state(const ConnectStateHandle& state, std::string word) {
  std::lock_guard lock(state->mutex);
  state->word = std::move(word);
}

ConnectEnvironment system_connect_environment(std::function<bool(const std::string&)> open_url,
                                              std::function<void()> place_widget,
                                              std::function<void()> apply_autostart) {
  ConnectEnvironment env;
  env.make_client = []() -> Result<HttpClient> {
    auto transport = platform::make_http_transport();
    if (!transport) return transport.error();
    HttpClient::Options o;
    o.timeout = std::chrono::seconds(CONNECT_TIMEOUT_SECS);
    return HttpClient(*transport, o);
  };
  env.open_url = std::move(open_url);
  env.place_widget = std::move(place_widget);
  env.apply_autostart = std::move(apply_autostart);
  env.clock = process_wide(platform::system_clock());
  env.env = process_wide(platform::system_environment());
  env.base_url = connect_base_url;
  env.keep_worker = [](core::WorkerThread t) { t.detach(); };
  return env;
}

std::string connect_base_url(std::string_view server_url) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  return core::effective_server_url(server_url);
}

std::string connect_device_name(const platform::Environment& env) {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    const std::optional<std::string> value = env.var(name);
    if (!value || !core::is_valid_utf8(*value)) continue;
    if (core::trim_unicode_space(*value).empty()) break;
    return *value;
  }
  return std::string(CONNECT_DEVICE_FALLBACK_NAME);
}

void connect_worker(ConnectWorkerData d, core::Sender<Status> first_result) {
  Result<HttpClient> client = d.env.make_client();
  if (!client) return;  // the command answers "connect thread ended"
  const std::string url = d.base_url + std::string(CONNECT_CLAIM_PATH);

  {
    PreparedRequest claim = client->post(url);
    claim.json(claim_request_body(d.code, connect_device_name(*d.env.env), platform::os_word()));
    const platform::HttpResult sent = std::move(claim).send();
    Status first;
    if (!sent) {
      first = Error{"can't reach " + d.base_url + ": " + sent.failure().text};
    } else if (sent.value().status >= 400 && sent.value().status <= 599) {
      first = Error{"server answered " + core::status_with_reason(sent.value().status) + " for " + url};
    }
    const bool claimed = first.ok();
    // "waiting" is set before the result is handed over, so no poll's outcome can come first and
    // be overwritten by it.
    if (claimed) set_connect_state(d.handles.connect_state, "waiting");
    first_result.send(std::move(first));
    first_result.reset();
    if (!claimed) return;
  }

  for (std::uint32_t polls = 0;;) {
    d.env.clock->wait_for(std::chrono::seconds(CONNECT_POLL_INTERVAL_SECS));
    if (d.handles.connect_attempt->load() != d.attempt) return;  // a newer sign-in took over
    ++polls;
    PreparedRequest poll = client->post(url);
    poll.json(claim_poll_body(d.code));
    const platform::HttpResult sent = std::move(poll).send();
    if (sent) {
      if (sent.value().status == 404) {
        expire(d.handles, "connect: claim expired/consumed before this app could collect it");
        return;
      }
      std::string token;
      switch (read_poll_reply(sent.value().body, token)) {
        case PollAnswer::kToken:
          pair_device(d, token);
          return;
        case PollAnswer::kReadyWithoutToken:
          expire(d.handles, "connect: ready reply without a token");
          return;
        case PollAnswer::kUnusableToken:
          // Nothing is stored: such a token would break every request, or config.json itself.
          expire(d.handles, "connect: ready reply with an unusable token (not 1 to " +
                                std::to_string(DEVICE_TOKEN_MAX_BYTES) + " visible ASCII characters)");
          return;
        case PollAnswer::kPending:
          break;
      }
    }
    if (polls >= CONNECT_MAX_POLLS) {
      expire(d.handles, "connect: poll timed out after 15min");
      return;
    }
  }
}

Status await_connect_result(core::Receiver<Status>& receiver) {
  std::optional<Status> first = receiver.recv();
  if (!first) return Error{"connect thread ended"};
  return std::move(*first);
}

Status start_connect(const ConnectHandles& h, const ConnectEnvironment& env) {
  if (h.test_mode) return Error{"test mode: sign-in is disabled"};
  std::string server_url;
  {
    std::lock_guard lock(h.config->mutex);
    server_url = h.config->config.server_url;
  }
  const std::string base = env.base_url(server_url);

  std::array<std::uint8_t, CONNECT_CLAIM_CODE_BYTES> random{};
  if (!platform::fill_random(random)) return Error{"no secure random source answered"};
  const std::string code = claim_code_text(random);
  const std::uint64_t attempt = h.connect_attempt->fetch_add(1) + 1;

  auto [tx, rx] = core::make_channel<Status>();
  ConnectWorkerData data{h, env, base, code, attempt};
  Result<core::WorkerThread> worker = core::spawn_thread(
      [data = std::move(data), tx = std::move(tx)]() mutable { connect_worker(std::move(data), std::move(tx)); },
      core::ThreadOptions{"kestrum-connect"});
  Status result = worker ? await_connect_result(rx) : Status(Error{"couldn't start the sign-in worker: " + worker.error_text()});
  if (worker && env.keep_worker) env.keep_worker(std::move(*worker));

  if (!result) {
    core::agent_log("connect: couldn't open a sign-in request (" + result.error_text() + ")");
    return result;
  }
  if (env.open_url) (void)env.open_url(base + std::string(CONNECT_PAGE_PATH) + code);
  return {};
}

}  // namespace kestrum::sync
