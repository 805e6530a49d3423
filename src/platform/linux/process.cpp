#include "platform/process.h"

#include <signal.h>

namespace kestrum::platform {

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace kestrum::platform
