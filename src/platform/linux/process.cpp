#include "platform/process.h"

#include <signal.h>
#include <sys/resource.h>

namespace kestrum::platform {

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGPIPE, &action, nullptr);
}

std::optional<std::uint64_t> descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    // An unlimited hard limit cannot be the soft one (the kernel caps descriptors at fs.nr_open):
    // then the soft limit stays as it is.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return descriptor_limit();
}

}  // namespace kestrum::platform
