// Helpers shared by the POSIX implementations of the platform layer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace kestrum::platform::posix {

// The system's text for an errno value ("No such file or directory").
inline Error errno_error(int err) { return Error{std::generic_category().message(err)}; }

// Writes every byte to `fd`, retrying interrupted writes; a write that accepts nothing fails.
inline Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) return Error{"failed to write whole buffer"};
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kestrum::platform::posix
