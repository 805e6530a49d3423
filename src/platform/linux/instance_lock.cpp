// The agent's claims on Linux: flock on the lock file, and a listening socket in the abstract
// namespace for the name. A later launch that finds the name bound connects to it and reads the
// holder's credentials (SO_PEERCRED, set when the holder began to listen, whether or not it ever
// accepts), so another user's process on the name is told apart from this user's agent.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/linux/posix_io.h"

namespace kestrum::platform {
namespace {

std::string errno_text(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A descriptor that is closed when the block ends unless released.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Tries before a lock that keeps finding its path replaced gives up.
constexpr int kLockTries = 100;
// Queued connections a name holds before a later launch's connect is refused.
constexpr int kNameBacklog = 64;
// How long a later launch waits for a bound name to answer (its holder may be between bind and
// listen) before it counts the name as held by nobody of this user.
constexpr auto kNameAnswerWait = std::chrono::milliseconds(500);

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Result<std::pair<sockaddr_un, socklen_t>> name_address(std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = "kestrum/" + std::to_string(::getuid()) + "/" + std::string(name);
  if (text.size() + 1 > sizeof(addr.sun_path)) return Error{"the agent's name is too long"};
  addr.sun_path[0] = '\0';  // the abstract namespace: no file anywhere
  std::memcpy(addr.sun_path + 1, text.data(), text.size());
  return std::pair{addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size())};
}

// Who holds the bound name at `addr`: a process of this user (with its id), or nobody who
// answers as one.
NameClaimResult name_holder(const sockaddr_un& addr, socklen_t len) {
  const auto deadline = std::chrono::steady_clock::now() + kNameAnswerWait;
  for (;;) {
    Closer c{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (c.fd >= 0 && ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      ucred cred{};
      socklen_t cred_len = sizeof(cred);
      if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0) {
        if (cred.uid != ::getuid()) return NameSquatted{};
        return NameHeld{cred.pid > 0 ? std::optional<std::int64_t>(cred.pid) : std::nullopt};
      }
    }
    // Not listening yet (ECONNREFUSED), or its queue is full (EAGAIN): ask again for a moment.
    if (std::chrono::steady_clock::now() >= deadline) return NameSquatted{};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::int64_t current_process_id() { return ::getpid(); }

Result<std::optional<InstanceLockFile>> InstanceLockFile::take(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int first = errno;
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return Error{errno_text("cannot open the instance lock " + path.string(), first)};
    }
    Closer c{fd};
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return std::optional<InstanceLockFile>();
      return Error{errno_text("cannot take the instance lock", errno)};
    }
    // Replaced between the open and the lock: the lock counts only on the file the path names.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return Error{errno_text("cannot take the instance lock", errno)};
    if (::lstat(path.c_str(), &named) == 0 && same_file(held, named)) {
      return std::optional<InstanceLockFile>(InstanceLockFile(c.release(), path));
    }
  }
  return Error{"cannot take the instance lock: " + path.string() + " keeps being replaced"};
}

Status InstanceLockFile::write(std::string_view text) {
  if (::ftruncate(fd_.get(), 0) != 0) return posix::errno_error(errno);
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::pwrite(fd_.get(), text.data() + off, text.size() - off, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return posix::errno_error(n < 0 ? errno : EIO);
    off += static_cast<std::size_t>(n);
  }
  return {};
}

bool InstanceLockFile::still_named() const {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_.get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && same_file(held, named);
}

NameClaim& NameClaim::operator=(NameClaim&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

NameClaim::~NameClaim() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

void NameClaim::drain() {
  if (handle_ == kNone) return;
  for (;;) {
    const int c = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // nothing queued (EAGAIN), or nothing to do about it
    }
    ::close(c);
  }
}

Result<NameClaimResult> claim_name(std::string_view name) {
  Result<std::pair<sockaddr_un, socklen_t>> addr = name_address(name);
  if (!addr) return addr.error();
  Closer s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return Error{errno_text("socket", errno)};
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) != 0) {
    if (errno != EADDRINUSE) return Error{errno_text("cannot bind the agent's name", errno)};
    return name_holder(addr->first, addr->second);
  }
  if (::listen(s.fd, kNameBacklog) != 0) return Error{errno_text("cannot listen on the agent's name", errno)};
  return NameClaimResult(NameClaim(s.release()));
}

}  // namespace kestrum::platform
