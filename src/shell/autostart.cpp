#include "shell/autostart.h"

#include <string>

#include "core/agent_log.h"
#include "core/panic.h"
#include "platform/desktop/autostart.h"

namespace kestrum::shell {

bool is_packaged() { return platform::desktop::running_from_package(); }

std::string package_kind() {
  switch (platform::desktop::app_package()) {
    case platform::desktop::AppPackage::kFlatpak:
      return "flatpak";
    case platform::desktop::AppPackage::kSnap:
      return "snap";
    case platform::desktop::AppPackage::kNone:
      break;
  }
  return "";
}

void apply_autostart_now(bool packaged, bool on) {
  Status s = packaged ? platform::desktop::request_packaged_login_start(on) : platform::desktop::set_login_start(on);
  if (!s) core::agent_log(std::string("autostart ") + (on ? "enable" : "disable") + ": " + s.error_text());
}

void apply_autostart(bool packaged, bool on) {
  if (!packaged) return apply_autostart_now(false, on);
  auto t = core::spawn_thread([on] { apply_autostart_now(true, on); }, core::ThreadOptions{"autostart"});
  if (!t) {
    core::agent_log(std::string("autostart ") + (on ? "enable" : "disable") + ": " + t.error_text());
    return;
  }
  t->detach();
}

}  // namespace kestrum::shell
