#include "probes/path_key.h"

#include <type_traits>
#include <vector>

#include "core/utf8.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

enum class Kind { kCurDir, kParentDir, kNormal };

struct Component {
  Kind kind;
  fs::path text;
};

// The components after the prefix and root: empty elements (repeated or trailing separators) and
// "." are left out, except for a "." that starts a relative path.
std::vector<Component> components(const fs::path& path) {
  std::vector<Component> out;
  const bool rooted = path.has_root_name() || path.has_root_directory();
  bool first = true;
  for (const fs::path& element : path.relative_path()) {
    const auto& s = element.native();
    if (s.empty()) continue;
    const bool at_start = first;
    first = false;
    if (s.size() == 1 && s[0] == '.') {
      if (at_start && !rooted) out.push_back({Kind::kCurDir, element});
      continue;
    }
    if (s.size() == 2 && s[0] == '.' && s[1] == '.') {
      out.push_back({Kind::kParentDir, element});
      continue;
    }
    out.push_back({Kind::kNormal, element});
  }
  return out;
}

std::string utf8_of_native(const fs::path::string_type& s) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return to_utf8_lossy(s);
  } else {
    // Wide paths: the library converts; a lone surrogate cannot be converted and is replaced.
    try {
      const std::u8string u8 = fs::path(s).u8string();
      return to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    } catch (...) {
      return "\xEF\xBF\xBD";
    }
  }
}

// The comparison form of a path, built component by component.
std::string key_text(const fs::path& path) {
  std::string key = path_to_utf8_lossy(path.root_name());
  if (path.has_root_directory()) key += '/';
  bool first = true;
  for (const Component& c : components(path)) {
    if (!first) key += '/';
    first = false;
    // On a system with byte paths the key keeps the raw bytes, so two different invalid names
    // never meet.
    if constexpr (std::is_same_v<fs::path::value_type, char>) key += c.text.native();
    else key += path_to_utf8_lossy(c.text);
  }
  return key;
}

// True when a byte path is already in its comparison form, so it is its own key: "/"-separated
// with no empty component (doubled or trailing separator) and no "." except as the first
// component of a relative path. Session logs name the same folder on line after line; this spares
// splitting it every time.
bool is_key_form(const std::string& s) {
  std::size_t i = 0;
  const bool rooted = !s.empty() && s[0] == '/';
  if (rooted) {
    if (s.size() == 1) return true;
    i = 1;
  }
  bool first = true;
  while (i <= s.size()) {
    std::size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    const std::size_t len = end - i;
    if (len == 0) return s.empty();
    if (len == 1 && s[i] == '.' && (rooted || !first)) return false;
    first = false;
    i = end + 1;
  }
  return true;
}

bool plain_bytes(const fs::path& path) {
  if constexpr (std::is_same_v<fs::path::value_type, char> && fs::path::preferred_separator == '/') {
    return is_key_form(path.native());
  } else {
    return false;
  }
}

}  // namespace

std::string path_key_text(const fs::path& path) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    if (plain_bytes(path)) return path.native();
  }
  return key_text(path);
}

PathKey::PathKey(fs::path path) : path_(std::move(path)), key_(path_key_text(path_)) {}

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;  // the same text names the same path
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    const bool pa = plain_bytes(a), pb = plain_bytes(b);
    if (pa && pb) return a.native() == b.native();
    return (pa ? a.native() : key_text(a)) == (pb ? b.native() : key_text(b));
  } else {
    return key_text(a) == key_text(b);
  }
}

std::optional<fs::path> path_parent(const fs::path& path) {
  std::vector<Component> comps = components(path);
  if (comps.empty()) return std::nullopt;
  comps.pop_back();
  fs::path out = path.root_path();
  for (const Component& c : comps) out /= c.text;
  return out;
}

bool path_has_nul(const fs::path& path) {
  for (auto ch : path.native()) {
    if (ch == 0) return true;
  }
  return false;
}

fs::path path_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return fs::path(std::string(text));
  } else {
    try {
      return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    } catch (...) {
      const std::string fixed = to_utf8_lossy(text);
      return fs::path(std::u8string(reinterpret_cast<const char8_t*>(fixed.data()), fixed.size()));
    }
  }
}

std::string path_to_utf8_lossy(const fs::path& path) { return utf8_of_native(path.native()); }

}  // namespace kestrum::probes
