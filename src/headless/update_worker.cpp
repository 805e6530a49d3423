#include "headless/update_worker.h"

#include <utility>

#include "headless/self_install.h"

namespace kestrum::headless {
namespace {

UpdateWorkerResult run_check(bool install, const release::Updater& updater) {
  release::UpdateCheck check = check_for_update(updater);
  if (release::Failed* failed = std::get_if<release::Failed>(&check)) return std::move(*failed);
  if (std::holds_alternative<release::UpToDate>(check)) return release::UpToDate{};
  const release::Available& release = std::get<release::Available>(check);
  if (!install) return release::Failed{std::string(AVAILABLE_PREFIX) + release.version};
  if (Status installed = install_headless_update(release, updater); !installed) return release::Failed{installed.error_text()};
  return Installed{release.version};
}

}  // namespace

void auto_update_worker(UpdateSender sender, bool install) {
  auto_update_worker(std::move(sender), install, program_updater());
}

void auto_update_worker(UpdateSender sender, bool install, const release::Updater& updater) {
  std::move(sender).send(run_check(install, updater));
}

}  // namespace kestrum::headless
