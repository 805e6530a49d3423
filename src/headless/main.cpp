#include "headless/main.h"

#include <optional>
#include <string>
#include <string_view>

#include "core/panic.h"
#include "headless/console.h"
#include "headless/pair.h"
#include "headless/run.h"
#include "headless/status.h"
#include "headless/update_check.h"
#include "platform/http.h"
#include "platform/process.h"
#include "sync/device_api.h"

namespace kestrum::headless {

int cmd_version() {
  print_line(std::string(PROGRAM_NAME) + " " + std::string(sync::HEADLESS_VERSION));
  return EXIT_OK;
}

int headless_main(int argc, char** argv) {
  // First of all: every device-API request of this process, the first included, says "agent".
  sync::set_client_kind(sync::HEADLESS_CLIENT_KIND);
  core::install_terminate_handler();
  platform::ignore_broken_pipe_signal();
  // A failure here surfaces as the error of every HTTP client built later.
  (void)platform::http_global_init();

  if (argc < 2 || argv[1] == nullptr) return print_usage();
  const std::string_view command = argv[1];
  if (command == "run") return cmd_run();
  if (command == "pair") {
    std::optional<std::string> server_url;
    if (argc >= 3 && argv[2] != nullptr) server_url.emplace(argv[2]);
    return cmd_pair(server_url);
  }
  if (command == "status") return cmd_status();
  if (command == "update") return cmd_update();
  if (command == "version" || command == "--version") return cmd_version();
  return print_usage();
}

}  // namespace kestrum::headless
