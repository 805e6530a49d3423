#include "probes/json_value.h"

#include "core/json_reader.h"

namespace kestrum::probes {

std::optional<nlohmann::json> parse_json_value(std::string_view text) {
  // The text is checked first with the pull reader, which builds nothing and stops at the first
  // fault: a piece of an enormous log line, or a line of a million "[", is refused before it could
  // become a large tree (tens of MiB and most of a second for one MiB of text). The reader also
  // refuses a value followed by a NUL byte and more text, which the generic parser would take as
  // the end of its input, and a leading byte-order mark, which is not JSON and which the generic
  // parser would skip.
  core::json::Reader r(text);
  if (!r.skip_value() || !r.finish()) return std::nullopt;
  bool too_deep = false;
  // The callback sees every container as it opens; it only notes the depth and keeps everything.
  const nlohmann::json::parser_callback_t depth_check =
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kGenericJsonMaxDepth) {
          too_deep = true;
        }
        return true;
      };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), depth_check,
                                               /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

}  // namespace kestrum::probes
