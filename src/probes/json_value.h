// Generic JSON values of other programs' files (session log lines, workspace files), read by key.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrum::probes {

// Nesting deeper than this fails a value, as it does for our record reader.
inline constexpr int kGenericJsonMaxDepth = 128;

// The text as exactly one JSON value with only white space around it; nullopt when it is not
// valid JSON (invalid UTF-8 inside strings included) or nests too deep. Never throws.
std::optional<nlohmann::json> parse_json_value(std::string_view text);

}  // namespace kestrum::probes
