#include "probes/json_value.h"

namespace kestrum::probes {

std::optional<nlohmann::json> parse_json_value(std::string_view text) {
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
