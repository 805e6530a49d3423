#include "sync/server_commands.h"

#include "core/time_format.h"
#include "sync/device_api.h"
#include "sync/live_totals.h"

namespace kestrum::sync {
namespace {

struct Credentials {
  std::string server_url;
  std::string device_token;
};

Credentials credentials(const core::ConfigHandle& config) {
  std::lock_guard lock(config->mutex);
  return Credentials{config->config.server_url, config->config.device_token};
}

Error word_error(std::string_view word) { return Error{std::string(word)}; }

// The success word of a prompt answer, or the result word.
Result<std::string> send_prompt_answer(const HttpClient* client, const Credentials& c, std::string_view id,
                                       bool accept) {
  if (c.device_token.empty()) return word_error(word::kUnpaired);
  const std::string body = nlohmann::json{{"accept", accept}, {"id", id}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (client == nullptr) return word_error(word::kOffline);
  platform::HttpResult result = DeviceApi(client, c.server_url, c.device_token).post_as_is(PROJECT_PROMPT_PATH, body);
  std::optional<platform::HttpResponse> reply;
  if (result) {
    reply = std::move(result).value();
  } else if (result.failure().head) {
    reply = std::move(result.failure().head);  // the status arrived, the body did not
  } else {
    return word_error(word::kOffline);
  }
  if (reply->status == 409) return std::string("taken");
  if (reply->status == 401) return word_error(word::kSignedOut);
  if (reply->status < 200 || reply->status > 299) return word_error(word::kServer);
  Result<std::string_view> text = reply_body(*reply);
  if (!text) return text.error();
  const nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return word_error(word::kServer);
  if (value.is_object()) {
    const auto status = value.find("status");
    if (status != value.end() && status->is_string()) return status->get<std::string>();
  }
  return std::string("accepted");
}

}  // namespace

Result<nlohmann::json> answer_project_prompt(const core::ConfigHandle& config, const ProjectPromptHandle& prompt,
                                             const HttpClient* client, std::string_view id, bool accept) {
  const Credentials c = credentials(config);
  Result<std::string> word = send_prompt_answer(client, c, id, accept);
  if (!word) return word.error();
  if (*word != "taken") {
    std::lock_guard lock(prompt->mutex);
    if (prompt->prompt && prompt->prompt->id == id) prompt->prompt.reset();
  }
  return nlohmann::json(*word);
}

Result<nlohmann::json> correct_activity(const core::ConfigHandle& config, bool test_mode, const HttpClient* client,
                                        const nlohmann::json& body) {
  if (test_mode) return nlohmann::json(nullptr);
  const Credentials c = credentials(config);
  Result<platform::HttpResponse> reply = DeviceApi(client, c.server_url, c.device_token)
                                             .post(OVERRIDES_PATH, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!reply) return reply.error();
  return nlohmann::json(nullptr);
}

nlohmann::json capture_support() { return nlohmann::json::parse(R"({"screen":true,"setup":"not_needed"})"); }

nlohmann::json capture_support_failed() { return nlohmann::json::parse(R"({"screen":false,"setup":"failed"})"); }

Result<nlohmann::json> install_gnome_extension() { return Error{"only needed on Linux"}; }

namespace {

std::int64_t since_time(const SessionDetailContext& ctx, std::optional<std::int64_t> since_ms, std::int64_t now_ms,
                        std::int64_t fallback_ms) {
  if (since_ms) return *since_ms;
  std::optional<std::int64_t> started;
  {
    std::lock_guard lock(ctx.session->mutex);
    started = ctx.session->state.started_at;
  }
  return started ? *started * 1000 : now_ms - fallback_ms;
}

nlohmann::json demonstration(std::int64_t since_ms) {
  const std::int64_t sec = since_ms >= 0 ? since_ms / 1000 : -((-since_ms + 999) / 1000);
  const auto nsec = static_cast<std::uint32_t>((since_ms - sec * 1000) * 1000000);
  return nlohmann::json{
      {"since", core::format_rfc3339_utc(sec, nsec)},
      {"name", "Deep work"},
      {"grade", "deep_work"},
      {"trackedSec", 1200},
      {"split", {{"productive", 1200}, {"unproductive", 0}, {"neutral", 0}}},
      {"focusScore", 90},
      {"averageFocusScore", 90},
      {"current", nullptr},
      {"recent", nlohmann::json::array()},
  };
}

}  // namespace

Result<nlohmann::json> session_detail(const SessionDetailContext& ctx, std::optional<std::int64_t> since_ms,
                                      const std::vector<std::string>& have_icons) {
  const std::int64_t now_ms = core::wall_ms(ctx.clock->wall_now());
  if (ctx.test_mode) return demonstration(since_time(ctx, since_ms, now_ms, 1200000));

  const Credentials c = credentials(ctx.config);
  const std::int64_t since = since_time(ctx, since_ms, now_ms, 3600000);
  const std::int64_t day_key = core::local_day_start_ms(ctx.clock->wall_now(), *ctx.zone);
  Result<nlohmann::json> reply =
      fetch_session_totals(ctx.client, c.server_url, c.device_token, since, day_key, have_icons);
  if (!reply) return reply;

  std::optional<std::string> locale;
  if (reply->is_object()) {
    const auto it = reply->find("locale");
    if (it != reply->end() && it->is_string()) locale = it->get<std::string>();
  }
  if (ctx.set_tray_locale) ctx.set_tray_locale(std::move(locale));

  if (since_ms) {
    if (const std::optional<DayTotals> totals = read_totals(*reply)) {
      const platform::WallTime now = ctx.clock->wall_now();
      if (core::local_day_start_ms(now, *ctx.zone) == day_key) store_day_totals(*ctx.today, *totals, now, *ctx.zone);
    }
  }
  return reply;
}

}  // namespace kestrum::sync
