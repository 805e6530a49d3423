// How this system's paths hold their names: as byte strings taken as they are (Linux), or as wide
// strings that the standard library converts from and to UTF-8 (Windows). The text functions of
// core/utf8.h and the probes' path keys are built on these three.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::platform {

// The bytes of `path` where paths are byte strings; nullptr where they are wide strings.
const std::string* path_bytes(const std::filesystem::path& path);

// The path named by `text`: its bytes as they are where paths are byte strings; converted by the
// library elsewhere, nullopt when it cannot be (the text is not valid UTF-8).
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// The text of `path`: its bytes as they are where paths are byte strings (not always valid
// UTF-8); converted by the library elsewhere, nullopt when it cannot be (a lone surrogate).
std::optional<std::string> path_to_text(const std::filesystem::path& path);

}  // namespace kestrum::platform
