#include "platform/stop_signal.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestrum::platform {
namespace {

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

Status block_stop_signals() {
  const sigset_t set = stop_signal_set();
  const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) return make_error(std::string("pthread_sigmask: ") + std::strerror(rc));
  return {};
}

std::string_view wait_for_stop_signal() {
  const sigset_t set = stop_signal_set();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;  // only EINVAL is possible, and the set is valid
    if (sig == SIGTERM) return "SIGTERM";
    if (sig == SIGINT) return "SIGINT";
  }
}

}  // namespace kestrum::platform
