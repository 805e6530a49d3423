#include "headless/update_worker.h"

#include <utility>

#include "headless/self_install.h"

namespace kestrum::headless {
namespace {

UpdateWorkerResult run_check(bool install, const sync::release::Updater& updater) {
  sync::release::UpdateCheck check = check_for_update(updater);
  if (sync::release::Failed* failed = std::get_if<sync::release::Failed>(&check)) return std::move(*failed);
  if (std::holds_alternative<sync::release::UpToDate>(check)) return sync::release::UpToDate{};
  const sync::release::Available& release = std::get<sync::release::Available>(check);
  if (!install) return sync::release::Failed{std::string(AVAILABLE_PREFIX) + release.version};
  if (Status installed = install_headless_update(release, updater); !installed) return sync::release::Failed{installed.error_text()};
  return Installed{release.version};
}

}  // namespace

void auto_update_worker(UpdateSender sender, bool install) {
  auto_update_worker(std::move(sender), install, program_updater());
}

void auto_update_worker(UpdateSender sender, bool install, const sync::release::Updater& updater) {
  std::move(sender).send(run_check(install, updater));
}

}  // namespace kestrum::headless
