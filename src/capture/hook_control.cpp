#include "capture/hook_control.h"

#include <mutex>
#include <string>
#include <utility>

namespace kestrum::capture {

namespace {

inline constexpr std::size_t LINK_TOKEN_MIN_BYTES = 6;
inline constexpr std::size_t LINK_TOKEN_MAX_BYTES = 200;
inline constexpr std::string_view LINK_TOKEN_PREFIX = "kstm_";

class AgentHookControl final : public HookControl {
 public:
  explicit AgentHookControl(HookControlParts parts) : p_(std::move(parts)) {}

  nlohmann::json hook_status() override { return p_.tracking_state_json(p_.session, core::config_copy(p_.config)); }

  nlohmann::json hook_pause(std::optional<std::uint32_t> minutes) override {
    core::Config after = p_.apply_pause(p_.config, p_.session, minutes, p_.clock->unix_now());
    return p_.tracking_state_json(p_.session, after);
  }

  nlohmann::json hook_resume() override {
    core::Config after = p_.apply_resume(p_.config, p_.session, p_.clock->unix_now());
    return p_.tracking_state_json(p_.session, after);
  }

  nlohmann::json hook_settings() override {
    std::lock_guard lock(p_.config->mutex);
    return settings_object(p_.config->config);
  }

  nlohmann::json hook_set_settings(std::optional<bool> autostart, std::optional<bool> screenshots,
                                   std::optional<bool> ocr) override {
    nlohmann::json answer;
    core::ConfigSnapshot snapshot;
    {
      std::lock_guard lock(p_.config->mutex);
      core::Config& c = p_.config->config;
      if (autostart) c.autostart = *autostart;
      if (screenshots) c.screenshots = *screenshots;
      if (ocr) c.ocr = *ocr;
      answer = settings_object(c);
      snapshot = core::serialize_config(c);
    }
    core::save_config(std::move(snapshot));
    if (autostart && p_.apply_autostart) p_.apply_autostart(*autostart);
    return answer;
  }

  bool hook_link(std::string_view token, std::string_view server) override {
    std::string server_url;
    std::string device_token;
    {
      std::lock_guard lock(p_.config->mutex);
      server_url = p_.config->config.server_url;
      device_token = p_.config->config.device_token;
    }
    Result<std::string> configured = core::validate_server_url(server_url);
    Result<std::string> given = core::validate_server_url(server);
    if (!configured || !given || *configured != *given) return false;
    if (token.size() < LINK_TOKEN_MIN_BYTES || token.size() > LINK_TOKEN_MAX_BYTES) return false;
    if (!token.starts_with(LINK_TOKEN_PREFIX)) return false;
    return p_.link_extension && p_.link_extension(server_url, device_token, token);
  }

 private:
  HookControlParts p_;
};

}  // namespace

nlohmann::json settings_object(const core::Config& config) {
  return nlohmann::json{{"autostart", config.autostart}, {"ocr", config.ocr}, {"screenshots", config.screenshots}};
}

std::shared_ptr<HookControl> make_hook_control(HookControlParts parts) {
  return std::make_shared<AgentHookControl>(std::move(parts));
}

}  // namespace kestrum::capture
