// The long crash soak (scripts/crash-soak): crash_soak [--kills N] [--seed N] [--verbose]. Runs the
// harness until N runs ended with SIGKILL (every seventh run ends with SIGTERM instead), prints the
// figures and exits 1 when a record was lost or a fault was seen.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "crash/crash_harness.h"

int main(int argc, char** argv) {
  using namespace kestrum::crash;
  SoakOptions o;
  o.child = KESTRUM_CRASH_CHILD;
  o.port = KESTRUM_CRASH_SERVER_PORT;
  o.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  o.kills = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kills" && i + 1 < argc) o.kills = std::stoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) o.seed = std::stoull(argv[++i]);
    else if (a == "--verbose") o.progress = [](const std::string& line) { std::cerr << line << std::endl; };
    else {
      std::cerr << "usage: crash_soak [--kills N] [--seed N] [--verbose]\n";
      return 2;
    }
  }
  std::cout << "seed: " << o.seed << std::endl;
  const SoakFigures f = run_soak(o);
  std::cout << describe(f);
  return f.lost == 0 && f.faults.empty() ? 0 : 1;
}
