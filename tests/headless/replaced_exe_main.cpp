// A program for one test: it moves the file named by argv[1] over its own executable, as an
// install does while an older agent keeps running, and then prints the executable path that an
// install of its own would use.
#include <cstdio>
#include <filesystem>

#include "headless/update_check.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const kestrum::Result<std::filesystem::path> self = kestrum::platform::current_exe_path();
  if (!self) return 3;
  std::filesystem::rename(argv[1], *self);
  kestrum::Result<std::filesystem::path> path = kestrum::headless::program_updater().executable_path();
  if (!path) return 4;
  std::printf("%s\n", path->c_str());
  return 0;
}
