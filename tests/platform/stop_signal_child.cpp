// A program for the stop-request test: it takes the stop requests for itself, says so on standard
// error, and prints the name of the one that arrives.
#include <cstdio>

#include "platform/stop_signal.h"

int main() {
  if (!kestrum::platform::block_stop_signals()) return 2;
  std::fputs("ready\n", stderr);
  std::fflush(stderr);
  const std::string_view name = kestrum::platform::wait_for_stop_signal();
  std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  return 0;
}
