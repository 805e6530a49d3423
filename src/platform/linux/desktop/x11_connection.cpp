#include "platform/linux/desktop/x11_connection.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/desktop/backend.h"

// Last: Xlib defines Status and Bool as macros.
#include <X11/Xlib.h>

namespace kestrum::platform::desktop {
namespace {

std::atomic<void (*)()> g_lost{nullptr};

// Xlib ends the process itself if this returns, so it never does.
int on_io_error(Display*) {
  static std::atomic<bool> handling{false};
  if (handling.exchange(true)) {
    for (;;) ::pause();
  }
  if (void (*lost)() = g_lost.load()) lost();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(kDisplayLostExitCode);
}

}  // namespace

void on_x_connection_loss(void (*lost)()) {
  g_lost.store(lost);
  XSetIOErrorHandler(&on_io_error);
}

}  // namespace kestrum::platform::desktop
