// A program that restarts itself the way the desktop agent does after an update: "replace" first
// swaps a new file in at its own path (the running one becomes " (deleted)"), then executes its
// path again with new arguments; the restarted process prints its arguments and ends with 3.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/process_restart.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "replace") {
    auto self = kestrum::platform::current_exe_path();
    const char* fresh = std::getenv("KESTRUM_FRESH_EXE");
    if (!self || fresh == nullptr) return 10;
    std::filesystem::remove(*self);
    std::filesystem::copy_file(fresh, *self);
    std::filesystem::permissions(*self, std::filesystem::perms::owner_all);
    kestrum::Status s = kestrum::platform::desktop::exec_self({args[0], "restarted", "with spaces"});
    std::fprintf(stderr, "%s\n", s.error_text().c_str());
    return 11;
  }
  for (std::size_t i = 1; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
  return 3;
}
