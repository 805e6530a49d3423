// Paths as the probes compare them: component by component, case-sensitively, so that "a/b/",
// "a//b" and "a/./b" all name the same path as "a/b" (std::filesystem's own equality does not
// agree on the first). Every set and map of paths in the probe library is keyed by `PathKey`.
#pragma once

#include "core/utf8.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::probes {

class PathKey {
 public:
  PathKey() = default;
  explicit PathKey(std::filesystem::path path);

  // The path as it was given.
  const std::filesystem::path& path() const { return path_; }
  // The comparison form: prefix and root, then the components joined by '/'.
  const std::string& key() const { return key_; }

  friend bool operator==(const PathKey& a, const PathKey& b) { return a.key_ == b.key_; }

 private:
  std::filesystem::path path_;
  std::string key_;
};

// Hash and equality of `PathKey`s that also take a comparison form as text, so a map keyed by
// `PathKey` can be searched with a key built as a plain string (no path object made).
struct PathKeyHash {
  using is_transparent = void;
  std::size_t operator()(const PathKey& k) const { return std::hash<std::string_view>{}(k.key()); }
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

struct PathKeyEqual {
  using is_transparent = void;
  bool operator()(const PathKey& a, const PathKey& b) const { return a.key() == b.key(); }
  bool operator()(const PathKey& a, std::string_view b) const { return a.key() == b; }
  bool operator()(std::string_view a, const PathKey& b) const { return a == b.key(); }
};

// The comparison form of a path: the key of `PathKey`.
std::string path_key_text(const std::filesystem::path& path);

// True when the two paths name the same path component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The path without its last component, when that component is a name, "." or ".."; nullopt for a
// root, a bare prefix or the empty path. The parent of a single relative name is the empty path.
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& path);

// True when the path holds a NUL byte: such a path names nothing on disk.
bool path_has_nul(const std::filesystem::path& path);

// A path from UTF-8 text, and UTF-8 text from a path (core/utf8.h).
using kestrum::core::path_from_utf8;
using kestrum::core::path_to_utf8_lossy;

}  // namespace kestrum::probes
