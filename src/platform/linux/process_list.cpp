// The process list from /proc: the executable of each process from its "exe" link (a trailing
// " (deleted)" removed), the arguments from "cmdline" when the executable is an interpreter.
#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrum::platform {

namespace {

bool read_link(const std::string& path, std::string& out) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0) return false;
  out.assign(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (out.ends_with(kDeleted)) out.resize(out.size() - kDeleted.size());
  return true;
}

std::vector<std::string> read_args(const std::string& path) {
  std::vector<std::string> args;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while (bytes.size() < 65536 && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}

class ProcNames final : public ProcessNames {
 public:
  void refresh() override {
    names_.clear();
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return;
    std::string exe;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const std::string base = "/proc/" + std::string(pid);
      if (!read_link(base + "/exe", exe)) continue;
      std::vector<std::string> args;
      if (runs_scripts(exe)) args = read_args(base + "/cmdline");
      names_.push_back(process_name(exe, args));
    }
    ::closedir(dir);
  }
  const std::vector<std::string>& names() const override { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<ProcessNames> system_process_names() { return std::make_unique<ProcNames>(); }

}  // namespace kestrum::platform
