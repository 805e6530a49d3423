#include "platform/random.h"

#include "platform/windows/win_util.h"

#include <bcrypt.h>
#include <ntsecapi.h>

#include <atomic>

namespace kestrum::platform {
namespace {

std::atomic<RandomSource> g_override{nullptr};

bool system_random(std::span<std::uint8_t> out) {
  // The system-preferred generator; RtlGenRandom (SystemFunction036) when it refuses.
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = out.size() - done > 0x7fffffff ? 0x7fffffff : static_cast<ULONG>(out.size() - done);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) break;
    done += chunk;
  }
  if (done == out.size()) return true;
  done = 0;
  while (done < out.size()) {
    const ULONG chunk = out.size() - done > 0x7fffffff ? 0x7fffffff : static_cast<ULONG>(out.size() - done);
    if (!::RtlGenRandom(out.data() + done, chunk)) return false;
    done += chunk;
  }
  return true;
}

}  // namespace

bool fill_random(std::span<std::uint8_t> out) {
  if (RandomSource source = g_override.load()) return source(out);
  return system_random(out);
}

void set_random_source_for_testing(RandomSource source) { g_override.store(source); }

}  // namespace kestrum::platform
