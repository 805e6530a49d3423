// A C runtime file descriptor owned by one object: the files the platform layer opens for reading,
// writing and locking hold their descriptor in one of these.
#pragma once

namespace kestrum::platform {

// One open descriptor, closed (errors ignored) when dropped or replaced.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();

  int get() const { return fd_; }
  // Hands the descriptor over; this one holds none afterwards.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace kestrum::platform
