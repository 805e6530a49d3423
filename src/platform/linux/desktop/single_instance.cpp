// The single-instance hand-over on Linux: the data folder's claim (platform/instance_lock.h) and
// a Unix stream socket "instance.sock" in a folder private to the user, whose path the lock file's
// description holds. The listener checks each peer's user id (SO_PEERCRED) and reads at most
// kSecondLaunchMaxBytes.
#include "platform/desktop/single_instance.h"

#include "platform/instance_lock.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>


namespace kestrum::platform::desktop {
namespace {

using platform::AgentClaim;
using platform::AgentHolder;
using platform::AgentInstance;
using platform::AgentRunning;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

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

// One attempt to hand `text` to the process listening on `sock`.
Status hand_over(const std::filesystem::path& sock, const std::string& text) {
  auto addr = socket_address(sock);
  if (!addr) return addr.error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(errno_text("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    std::string error = errno_text("cannot reach the running instance at " + sock.string());
    ::close(fd);
    return make_error(error);
  }
  bool ok = write_all(fd, text);
  ::close(fd);
  if (!ok) return make_error("the running instance did not take the hand-over");
  return {};
}

class LinuxGuard final : public InstanceGuard {
 public:
  LinuxGuard(AgentInstance instance, int listen_fd, std::string failure)
      : instance_(std::move(instance)), listen_fd_(listen_fd), failure_(std::move(failure)) {}
  ~LinuxGuard() override {
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  SecondLaunch next_launch() override {
    for (;;) {
      keep_lock();
      if (listen_fd_ < 0) {
        // Nobody can reach this process: there is never a later launch to answer.
        std::this_thread::sleep_for(INSTANCE_LOCK_CHECK_INTERVAL);
        continue;
      }
      pollfd p{listen_fd_, POLLIN, 0};
      const auto interval = std::chrono::milliseconds(INSTANCE_LOCK_CHECK_INTERVAL);
      const int ready = ::poll(&p, 1, static_cast<int>(interval.count()));
      if (ready <= 0) continue;  // the interval passed (or a signal came): look at the lock again
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        continue;
      }
      auto launch = read_launch(c);
      ::close(c);
      if (launch) return std::move(*launch);
    }
  }

  std::string listen_failure() const override { return failure_; }
  void set_note(std::function<void(const std::string&)> note) override { note_ = std::move(note); }

 private:
  // The lock file gone or replaced: taken again, and said once; a failure is said when it begins
  // and when its reason changes.
  void keep_lock() {
    Result<AgentInstance::Kept> kept = instance_.keep();
    std::string line;
    if (!kept) {
      if (kept.error_text() != keep_error_) {
        line = "instance.lock is gone and cannot be taken again (" + kept.error_text() + ")";
      }
      keep_error_ = kept.error_text();
    } else {
      keep_error_.clear();
      if (*kept == AgentInstance::Kept::kRetaken) line = "instance.lock was removed or replaced — taken again";
    }
    if (!line.empty() && note_) note_(line);
  }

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

  AgentInstance instance_;
  int listen_fd_;
  std::string failure_;
  std::function<void(const std::string&)> note_;
  std::string keep_error_;
};

// A folder only this user can use: created when missing; someone else's folder would let another
// user take or answer the lock. The socket's folder must not be a link (the runtime folder is
// shared ground); the data folder may be one, as the rest of the agent follows it too.
Status private_folder(const std::filesystem::path& dir, bool follow_link) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text("cannot create " + dir.string()));
  struct stat st {};
  if ((follow_link ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0) {
    return make_error(errno_text("cannot read " + dir.string()));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return make_error(dir.string() + " belongs to another user");
  // Made private where it can be (a read-only one cannot; the lock and socket are private anyway).
  if ((st.st_mode & 0077) != 0) (void)::chmod(dir.c_str(), 0700);
  return {};
}

// Listens on `path` (a socket left by an ended process is replaced); the descriptor or the error.
Result<int> listen_at(const std::filesystem::path& path) {
  auto addr = socket_address(path);
  if (!addr) return addr.error();
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(errno_text("socket"));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    std::string text = errno_text("cannot listen on " + path.string());
    ::close(fd);
    return make_error(text);
  }
  return fd;
}

// The first process: listens in `socket_dir`, else in `lock_dir`, and writes where into the lock
// file's description. A process that can listen nowhere keeps the lock all the same.
std::unique_ptr<InstanceGuard> become_first(AgentInstance instance, const std::filesystem::path& lock_dir,
                                            const std::filesystem::path& socket_dir) {
  std::string failure;
  int listen_fd = -1;
  for (const std::filesystem::path& dir : {socket_dir, lock_dir}) {
    Status usable = private_folder(dir, /*follow_link=*/dir == lock_dir);
    Result<int> fd = usable ? listen_at(dir / "instance.sock") : Result<int>(usable.error());
    if (fd) {
      listen_fd = *fd;
      instance.set_socket(dir / "instance.sock");
      break;
    }
    if (failure.empty()) failure = fd.error_text();
    if (dir == lock_dir) break;
  }
  if (listen_fd >= 0) failure.clear();
  return std::unique_ptr<InstanceGuard>(new LinuxGuard(std::move(instance), listen_fd, std::move(failure)));
}

}  // namespace

std::filesystem::path instance_dir(const std::filesystem::path& fallback) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "kestrum";
  return fallback;
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& lock_dir, const std::filesystem::path& socket_dir,
                                            const SecondLaunch& self) {
  // Someone else's folder would let another user take or answer the lock. A missing one is made
  // by the claim, once no running agent is found (its folder may have been moved away).
  if (std::error_code ec; std::filesystem::exists(lock_dir, ec)) {
    if (Status s = private_folder(lock_dir, /*follow_link=*/true); !s) return s.error();
  }
  nlohmann::json j = {{"args", self.args}, {"cwd", self.cwd}};
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The running process may be between taking the lock and listening, or just ending: try for a
  // while, and take the folder over when it is let go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    Result<AgentClaim> claim = claim_agent(lock_dir, kDesktopAgentProgram);
    if (!claim) return claim.error();
    if (AgentInstance* first = std::get_if<AgentInstance>(&*claim)) {
      return InstanceClaim(become_first(std::move(*first), lock_dir, socket_dir));
    }
    const AgentHolder& holder = std::get<AgentRunning>(*claim).holder;
    if (holder.program == kConsoleAgentProgram) {
      return make_error(holder_text(holder) + " already runs on the data folder " + lock_dir.string());
    }
    if (text.size() > kSecondLaunchMaxBytes) return make_error("the arguments are too long to hand over");
    const std::filesystem::path sock = holder.socket.empty() ? socket_dir / "instance.sock" : holder.socket;
    Status sent = hand_over(sock, text);
    if (sent) return InstanceClaim(HandedOver{});
    if (std::chrono::steady_clock::now() >= deadline) {
      // Named by its process id when the lock file does not say more (it was removed or replaced).
      if (holder.program.empty() && holder.pid) return make_error(sent.error_text() + " (" + holder_text(holder) + ")");
      return make_error(sent.error_text());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrum::platform::desktop
