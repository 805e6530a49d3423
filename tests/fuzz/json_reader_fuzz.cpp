// Hostile JSON text against the record reader: any input either reads or fails with a
// positioned error, and whatever reads writes back to text that reads to the same record.
#include <cstdlib>
#include <string_view>

#include "core/config.h"
#include "fuzz/fuzz_targets.h"

namespace kestrum::fuzz {

int json_reader(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<core::Config> cfg = core::parse_config(text);
  if (cfg) {
    core::ConfigSnapshot snap = core::serialize_config(*cfg);
    Result<core::Config> again = core::parse_config(*snap.bytes);
    if (!again || !(*again == *cfg)) std::abort();
  } else if (cfg.error_text().find(" at line ") == std::string::npos) {
    std::abort();
  }
  core::json::Reader r(text);
  if (r.skip_value()) (void)r.finish();
  return 0;
}

}  // namespace kestrum::fuzz

#ifdef KESTRUM_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrum::fuzz::json_reader(data, size);
}
#endif
