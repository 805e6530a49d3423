#include "platform/native.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

namespace kestrum::platform {

bool os::system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done == out.size()) return true;
  // Second generator: libsodium, which has its own ways of reaching the kernel's entropy.
  if (sodium_init() < 0) return false;
  randombytes_buf(out.data(), out.size());
  return true;
}

}  // namespace kestrum::platform
