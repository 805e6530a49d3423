// The narrow interface through which the loopback API reads and changes the agent's state for the
// browser extension: the tracking state, pause and resume, three settings, and linking the
// extension to this agent. The listener only parses requests and writes replies; everything that
// touches the configuration, the live session, start-up registration or the server goes through
// these six operations (the link request itself is handed in by the program). One object is
// shared by every request thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config_handle.h"
#include "core/today.h"
#include "platform/clock.h"

namespace kestrum::capture {

class HookControl {
 public:
  virtual ~HookControl() = default;
  // {"state": state word, "until": integer or null}
  virtual nlohmann::json hook_status() = 0;
  // The minutes were range-checked by the caller; nothing means a pause without end.
  virtual nlohmann::json hook_pause(std::optional<std::uint32_t> minutes) = 0;
  virtual nlohmann::json hook_resume() = 0;
  // {"autostart": bool, "ocr": bool, "screenshots": bool}
  virtual nlohmann::json hook_settings() = 0;
  // Each value set (true or false) is written; unset ones stay. Answers the settings object.
  virtual nlohmann::json hook_set_settings(std::optional<bool> autostart, std::optional<bool> screenshots,
                                           std::optional<bool> ocr) = 0;
  // Whether the server accepted the link token for this device.
  virtual bool hook_link(std::string_view token, std::string_view server) = 0;
};

// What the agent's `HookControl` works with: the shared configuration and session, and the
// operations of the pause module, the session snapshot and start-up registration it calls.
struct HookControlParts {
  core::ConfigHandle config;
  core::SessionHandle session;
  // Wall clock for `now` of pause and resume.
  const platform::Clock* clock = &platform::system_clock();
  // apply_pause(config, session, minutes, now) -> the configuration after the change.
  std::function<core::Config(const core::ConfigHandle&, const core::SessionHandle&, std::optional<std::uint32_t>, std::int64_t)>
      apply_pause;
  // apply_resume(config, session, now) -> the configuration after the change.
  std::function<core::Config(const core::ConfigHandle&, const core::SessionHandle&, std::int64_t)> apply_resume;
  // tracking_state_json(session, configuration copy) -> {"state", "until"}.
  std::function<nlohmann::json(const core::SessionHandle&, const core::Config&)> tracking_state_json;
  // Takes the application-handle slot's lock and, when the slot holds the running application,
  // turns start-up registration on or off through it; does nothing while the slot is empty.
  std::function<void(bool enable)> apply_autostart;
  // link_extension(server URL, device token, link token) -> whether the server accepted the link
  // (the program's: `link_extension` of sync/extension_link.h on api_http_client()). None: false.
  std::function<bool(std::string_view, std::string_view, std::string_view)> link_extension;
};

// The agent's implementation over those parts.
std::shared_ptr<HookControl> make_hook_control(HookControlParts parts);

// The settings object of a configuration: its keys in byte order.
nlohmann::json settings_object(const core::Config& config);

}  // namespace kestrum::capture
