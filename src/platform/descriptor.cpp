// The portable half of the files the platform layer opens: the descriptor they own. The OS files
// open, read, write, flush and lock, and close a descriptor (native.h).
#include "platform/descriptor.h"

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
