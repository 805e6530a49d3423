// A program for one test: it moves the file named by argv[1] over its own executable, as an
// install does while an older agent keeps running (on Windows the running file is moved aside to
// argv[1] + ".old" first), and then prints the executable path that an install of its own would use.
#include <cstdio>
#include <filesystem>

#include "core/utf8.h"
#include "headless/update_check.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const kestrum::Result<std::filesystem::path> self = kestrum::platform::current_exe_path();
  if (!self) return 3;
  const std::filesystem::path release = kestrum::core::path_from_utf8(argv[1]);
  std::filesystem::path aside = release;
  aside += ".old";
  if (!kestrum::platform::replace_running_file(release, *self, aside)) return 5;
  kestrum::Result<std::filesystem::path> path = kestrum::headless::program_updater().executable_path();
  if (!path) return 4;
  std::printf("%s\n", kestrum::core::path_to_utf8_lossy(*path).c_str());
  return 0;
}
