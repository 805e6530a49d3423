// The update worker: the body of the short-lived thread the run loop starts for each scheduled
// check, so a check or an install never blocks a tick. It reports one result and ends; it neither
// logs nor prints (the run loop reports what it sends).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/oneshot.h"
#include "headless/update_check.h"

namespace kestrum::headless {

struct Installed {
  std::string version;  // the manifest's version text as written
  friend bool operator==(const Installed&, const Installed&) = default;
};

// Installed: a newer release is in place. UpToDate: nothing newer. Failed: the check or install
// failed with its text, or a newer release may not be installed: then the text is
// "available:" + its version.
using UpdateWorkerResult = std::variant<Installed, sync::release::UpToDate, sync::release::Failed>;

inline constexpr std::string_view AVAILABLE_PREFIX = "available:";

using UpdateSender = core::OneShotSender<UpdateWorkerResult>;
using UpdateReceiver = core::OneShotReceiver<UpdateWorkerResult>;

// Runs one check and, when `install` is set and a newer release exists, installs it; sends exactly
// one result (dropped when the receiver has gone).
void auto_update_worker(UpdateSender sender, bool install);
void auto_update_worker(UpdateSender sender, bool install, const sync::release::Updater& updater);

}  // namespace kestrum::headless
