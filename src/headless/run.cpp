#include "headless/run.h"

#include "headless/console.h"

namespace kestrum::headless {

// NOT BUILT YET: the run loop comes with its own change; until then `run` refuses.
int cmd_run() { return print_error("not available in this build"); }

}  // namespace kestrum::headless
