// Replacing the running process with a fresh start of its executable (the restart after an
// update): the file at the executable's path now, so a replaced executable runs its new version.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kestrum::platform::desktop {

// Executes the running executable's path with `args` (argv[0] onwards). Returns only on failure.
Status exec_self(const std::vector<std::string>& args);

}  // namespace kestrum::platform::desktop
