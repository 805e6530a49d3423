#include "headless/pair.h"

#include "headless/console.h"

namespace kestrum::headless {

// NOT BUILT YET: pairing comes with its own change; until then `pair` refuses.
int cmd_pair(const std::optional<std::string>& server_url) {
  (void)server_url;
  return print_error("not available in this build");
}

}  // namespace kestrum::headless
