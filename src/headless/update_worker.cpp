#include "headless/update_worker.h"

#include <utility>

#include "headless/self_install.h"

namespace kestrum::headless {
namespace {

UpdateWorkerResult run_check(bool install, const Updater& updater) {
  UpdateCheck check = check_for_update(updater);
  if (Failed* failed = std::get_if<Failed>(&check)) return std::move(*failed);
  if (std::holds_alternative<UpToDate>(check)) return UpToDate{};
  const Available& release = std::get<Available>(check);
  if (!install) return Failed{std::string(AVAILABLE_PREFIX) + release.version};
  if (Status installed = install_headless_update(release, updater); !installed) return Failed{installed.error_text()};
  return Installed{release.version};
}

}  // namespace

void auto_update_worker(UpdateSender sender, bool install) {
  auto_update_worker(std::move(sender), install, program_updater());
}

void auto_update_worker(UpdateSender sender, bool install, const Updater& updater) {
  std::move(sender).send(run_check(install, updater));
}

}  // namespace kestrum::headless
