// The data folder that holds every file of both programs, and atomic file replacement.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kestrum {

// The roaming application-data folder + "kestrum" (or "./kestrum" when the folder is unknown).
// Every call resolves the folder again and creates it (private to the user) when missing; a
// failure to create is ignored and the path returned all the same.
std::filesystem::path data_dir();

// Replaces `path` with `bytes`: writes `path` + ".tmp" (private to the user), flushes it to the
// disk, then renames it over `path`. On failure the target keeps its old content; a partly written
// temporary file may remain and is reused by the next write.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrum
