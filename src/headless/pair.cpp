#include "headless/pair.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/text.h"
#include "core/utf8.h"
#include "headless/console.h"
#include "headless/update_check.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/random.h"
#include "sync/claim.h"
#include "sync/device_api.h"

namespace kestrum::headless {
namespace {

// The claim body's operating system: the headless agent is a Linux program, always.
constexpr std::string_view kClaimOs = "linux";
constexpr std::string_view kFallbackDeviceName = "This server";

std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// The reply of a request that got one, even when its body did not arrive whole.
const platform::HttpResponse* reply_of(const platform::HttpResult& sent) {
  if (sent) return &sent.value();
  if (sent.failure().head) return &*sent.failure().head;
  return nullptr;
}

}  // namespace

sync::HttpClient::Options pair_client_options() {
  sync::HttpClient::Options o;
  o.head_timeout = std::chrono::seconds(PAIR_REQUEST_TIMEOUT_SECS);
  o.body_timeout = std::chrono::seconds(PAIR_REQUEST_TIMEOUT_SECS);
  return o;
}

PairEnvironment program_pair_environment() {
  PairEnvironment env;
  env.make_client = []() -> Result<sync::HttpClient> {
    Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
    if (!transport) return transport.error();
    return sync::HttpClient(std::move(*transport), pair_client_options());
  };
  return env;
}

std::string device_name(const PairEnvironment& env) {
  if (std::optional<std::string> host = env.environment.var("HOSTNAME")) {
    if (core::is_valid_utf8(*host) && !core::trim_unicode_space(*host).empty()) return *host;
  }
  if (Result<std::string> file = platform::read_file(env.hostname_file)) {
    if (core::is_valid_utf8(*file)) {
      const std::string_view name = core::trim_unicode_space(*file);
      if (!name.empty()) return std::string(name);
    }
  }
  return std::string(kFallbackDeviceName);
}

std::string claim_body(std::string_view code, std::string_view name) {
  return sync::claim_request_body(code, name, kClaimOs);
}

std::optional<std::string> approved_token(std::string_view reply_body) {
  const nlohmann::json reply = nlohmann::json::parse(reply_body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return std::nullopt;
  const auto status = reply.find("status");
  const auto token = reply.find("token");
  if (status == reply.end() || !status->is_string() || status->get_ref<const std::string&>() != "ready") {
    return std::nullopt;
  }
  if (token == reply.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

int cmd_pair(const std::optional<std::string>& server_url) { return cmd_pair(server_url, program_pair_environment()); }

int cmd_pair(const std::optional<std::string>& server_url, const PairEnvironment& env) {
  core::Config config = core::load_config();
  if (server_url) {
    Result<std::string> checked = core::validate_server_url(*server_url);
    if (!checked) return print_error(checked.error_text());
    config.server_url = std::move(*checked);
  }
  if (!config.device_token.empty()) {
    print_line("Already paired to " + config.server_url + " — run `kestrum-agent run` to start tracking.");
    print_line("(To re-pair, remove the device_token from the config file and run `pair` again.)");
    return EXIT_OK;
  }

  std::array<std::uint8_t, CLAIM_CODE_RANDOM_BYTES> random{};
  if (!platform::fill_random(random)) {
    return print_error("couldn't generate a pairing code (no secure RNG available on this box)");
  }
  const std::string code = sync::claim_code_text(random);
  const std::string server = without_trailing_slashes(config.server_url);
  const std::string claim_url = server + std::string(CLAIM_PATH);

  Result<sync::HttpClient> client = env.make_client();
  if (!client) return print_error("couldn't reach " + server + ": " + client.error_text());

  {
    sync::PreparedRequest claim = client->post(claim_url);
    claim.json(claim_body(code, device_name(env)));
    const platform::HttpResult sent = std::move(claim).send();
    const platform::HttpResponse* reply = reply_of(sent);
    if (reply == nullptr) return print_error("couldn't reach " + server + ": " + sent.failure().text);
    if (reply->status >= 400 && reply->status <= 599) {
      return print_error("couldn't reach " + server + ": " + sync::release::http_status_text(reply->status));
    }
  }

  print_line("Open this URL in your OWN browser to connect this server (there's no browser here):\n");
  print_line("  " + server + "/connect-device?code=" + code + "\n");
  print_line("Waiting for approval (up to 15 minutes)...");
  std::fflush(stdout);

  std::optional<std::string> token;
  for (std::uint32_t attempt = 1; !token; ++attempt) {
    env.clock.wait_for(std::chrono::seconds(PAIR_POLL_INTERVAL_SECS));
    sync::PreparedRequest poll = client->post(claim_url);
    poll.json(sync::claim_poll_body(code));
    const platform::HttpResult sent = std::move(poll).send();
    if (const platform::HttpResponse* reply = reply_of(sent)) {
      if (reply->status == 404) {
        return print_error("pairing code expired or was already used — run `kestrum-agent pair` again.");
      }
      if (reply->body_complete) token = approved_token(reply->body);
    }
    if (token && !sync::usable_device_token(*token)) {
      // Nothing is stored: such a token would break every request, or config.json itself.
      return print_error("the server approved the code with an unusable device token (not 1 to " +
                         std::to_string(sync::DEVICE_TOKEN_MAX_BYTES) +
                         " visible ASCII characters) — run `kestrum-agent pair` again.");
    }
    if (token) break;
    if (attempt >= PAIR_POLL_MAX_ATTEMPTS) {
      return print_error("pairing timed out after 15 minutes — run `kestrum-agent pair` again.");
    }
  }

  config.server_url = server;
  config.device_token = std::move(*token);
  config.tracking = true;
  // Only a token that reached the disk pairs the device: `run` reads it from there.
  if (Status saved = core::save_config_checked(core::serialize_config(config)); !saved) {
    return print_error("couldn't save the device token to config.json (" + saved.error_text() +
                       ") — run `kestrum-agent pair` again.");
  }
  print_line("Paired. Run `kestrum-agent run`, or enable the systemd service, to start tracking.");
  return EXIT_OK;
}

}  // namespace kestrum::headless
