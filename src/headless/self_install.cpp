#include "headless/self_install.h"

#include <string>

#include "core/text.h"

namespace kestrum::headless {

Status install_headless_update(const sync::release::Available& release) { return install_headless_update(release, program_updater()); }

Status install_headless_update(const sync::release::Available& release, const sync::release::Updater& updater) {
  if (core::trim_unicode_space(updater.public_key_text).empty()) return Error{std::string(NO_UPDATER_KEY_TEXT)};
  return sync::release::install_release(release, updater);
}

}  // namespace kestrum::headless
