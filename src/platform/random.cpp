// The portable half of random bytes: the test override in front of the system's generator.
#include "platform/random.h"

#include <atomic>

#include "platform/native.h"

namespace kestrum::platform {
namespace {
std::atomic<RandomSource> g_override{nullptr};
}

bool fill_random(std::span<std::uint8_t> out) {
  if (RandomSource source = g_override.load()) return source(out);
  return os::system_random(out);
}

void set_random_source_for_testing(RandomSource source) { g_override.store(source); }

}  // namespace kestrum::platform
