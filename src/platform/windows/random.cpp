#include "platform/native.h"

#include "platform/windows/win_util.h"

#include <bcrypt.h>
#include <ntsecapi.h>

namespace kestrum::platform {

bool os::system_random(std::span<std::uint8_t> out) {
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

}  // namespace kestrum::platform
