// Hostile spill files against the spill reader: any input either reads or fails with a
// positioned error, and whatever reads is written back to bytes that read to the same records.
#include <cstdlib>
#include <string_view>

#include "core/outbox.h"
#include "fuzz/fuzz_targets.h"

namespace kestrum::fuzz {

int spill_reader(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<core::Spill> spill = core::json::parse<core::Spill>(text);
  if (!spill) {
    if (spill.error_text().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  core::SpillAction action = core::serialize_spill(spill->segments, spill->ai_sessions);
  const bool empty = spill->segments.empty() && spill->ai_sessions.empty();
  if (empty != (action.kind == core::SpillAction::Kind::kRemove)) std::abort();
  if (empty) return 0;
  Result<core::Spill> again = core::json::parse<core::Spill>(action.bytes);
  if (!again || again->segments != spill->segments || again->ai_sessions != spill->ai_sessions) std::abort();
  return 0;
}

}  // namespace kestrum::fuzz

#ifdef KESTRUM_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrum::fuzz::spill_reader(data, size);
}
#endif
