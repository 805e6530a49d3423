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
#ifndef _WIN32
    key += c.text.native();
#else
    key += path_to_utf8_lossy(c.text);
#endif
  }
  return key;
}

#ifndef _WIN32  // byte paths only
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

bool plain_bytes(const fs::path& path) { return is_key_form(path.native()); }
#endif

}  // namespace

std::string path_key_text(const fs::path& path) {
#ifndef _WIN32
  if (plain_bytes(path)) return path.native();
#endif
  return key_text(path);
}

PathKey::PathKey(fs::path path) : path_(std::move(path)), key_(path_key_text(path_)) {}

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;  // the same text names the same path
#ifndef _WIN32
  const bool pa = plain_bytes(a), pb = plain_bytes(b);
  if (pa && pb) return a.native() == b.native();
  return (pa ? a.native() : key_text(a)) == (pb ? b.native() : key_text(b));
#else
  return key_text(a) == key_text(b);
#endif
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

}  // namespace kestrum::probes
