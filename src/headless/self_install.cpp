#include "headless/self_install.h"

#include <string>

#include "core/text.h"

namespace kestrum::headless {

Status install_headless_update(const release::Available& release) { return install_headless_update(release, program_updater()); }

Status install_headless_update(const release::Available& release, const release::Updater& updater) {
  if (trim_unicode_space(updater.public_key_text).empty()) return Error{std::string(NO_UPDATER_KEY_TEXT)};
  return release::install_release(release, updater);
}

}  // namespace kestrum::headless
