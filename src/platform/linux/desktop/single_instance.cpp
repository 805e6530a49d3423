// The single-instance lock and hand-over on Linux: flock on "instance.lock" and a Unix stream
// socket "instance.sock" in a folder private to the user. The listener checks each peer's user id
// (SO_PEERCRED) and reads at most kSecondLaunchMaxBytes.
#include "platform/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>


namespace kestrum::platform::desktop {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return make_error("socket path too long");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  // The guard lives as long as the process; its descriptors close with it.

  SecondLaunch next_launch() override {
    for (;;) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      auto launch = read_launch(c);
      ::close(c);
      if (launch) return std::move(*launch);
    }
  }

 private:
  static std::optional<SecondLaunch> read_launch(int c) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return std::nullopt;
    std::string data;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return std::nullopt;
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kSecondLaunchMaxBytes) return std::nullopt;
    }
    nlohmann::json j = nlohmann::json::parse(data, nullptr, false);
    if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string()) {
      return std::nullopt;
    }
    SecondLaunch out;
    for (const auto& a : j["args"]) {
      if (!a.is_string()) return std::nullopt;
      out.args.push_back(a.get<std::string>());
    }
    out.cwd = j["cwd"].get<std::string>();
    return out;
  }

  int lock_fd_;
  int listen_fd_;
};

Status hand_over(const std::filesystem::path& sock, const SecondLaunch& self) {
  nlohmann::json j = {{"args", self.args}, {"cwd", self.cwd}};
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kSecondLaunchMaxBytes) return make_error("the arguments are too long to hand over");
  auto addr = socket_address(sock);
  if (!addr) return addr.error();
  // The running process may be between taking the lock and listening: try for a while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      bool ok = write_all(fd, text);
      ::close(fd);
      if (!ok) return make_error("the running instance did not take the hand-over");
      return {};
    }
    int e = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = e;
      return make_error(errno_text("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::filesystem::path instance_dir(const std::filesystem::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "kestrum";
  return fallback;
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const SecondLaunch& self) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text("cannot create the instance folder"));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return make_error(errno_text("cannot read the instance folder"));
  // Someone else's folder (or a link to one) would let another user take or answer the lock.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return make_error("the instance folder belongs to another user");
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return make_error(errno_text("cannot make the instance folder private"));
  }
  std::filesystem::path lock_path = dir / "instance.lock";
  std::filesystem::path sock_path = dir / "instance.sock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return make_error(errno_text("cannot open the instance lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(lock_fd);
    if (e != EWOULDBLOCK) {
      errno = e;
      return make_error(errno_text("cannot take the instance lock"));
    }
    if (Status s = hand_over(sock_path, self); !s) return s.error();
    return InstanceClaim(HandedOver{});
  }
  // First instance: a socket left by an ended one is replaced.
  ::unlink(sock_path.c_str());
  auto addr = socket_address(sock_path);
  if (!addr) {
    ::close(lock_fd);
    return addr.error();
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::close(lock_fd);
    return make_error(errno_text("socket"));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 || ::chmod(sock_path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    std::string text = errno_text("cannot listen for later launches");
    ::close(fd);
    ::close(lock_fd);
    return make_error(text);
  }
  return InstanceClaim(std::unique_ptr<InstanceGuard>(new LinuxGuard(lock_fd, fd)));
}

}  // namespace kestrum::platform::desktop
