// The portable half of output files and lock files: the descriptor both own; the OS files open,
// write, flush, close and lock.
#include "platform/file_ops.h"

#include "platform/native.h"

namespace kestrum::platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) os::close_descriptor(fd_);
    fd_ = other.release();
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) os::close_descriptor(fd_);
}

}  // namespace kestrum::platform
