#include "platform/desktop/process_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.h"

namespace kestrum::platform::desktop {

Status exec_self(const std::vector<std::string>& args) {
  auto exe = current_exe_path();  // " (deleted)" removed: a replaced executable runs its new file
  if (!exe) return make_error("cannot find the running executable");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(exe->c_str()));
  argv.push_back(nullptr);
  ::execv(exe->c_str(), argv.data());
  return make_error(std::string("restart failed: ") + std::strerror(errno));
}

}  // namespace kestrum::platform::desktop
