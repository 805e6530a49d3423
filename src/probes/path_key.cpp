#include "probes/path_key.h"

#include <type_traits>
#include <vector>

#include "core/utf8.h"
#include "platform/path_text.h"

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
  std::string key = core::path_to_utf8_lossy(path.root_name());
  if (path.has_root_directory()) key += '/';
  bool first = true;
  for (const Component& c : components(path)) {
    if (!first) key += '/';
    first = false;
    // On a system with byte paths the key keeps the raw bytes, so two different invalid names
    // never meet.
    key += core::path_text(c.text);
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

// The bytes of a path that is its own key; nullptr for any other (and every wide path).
const std::string* key_form_bytes(const fs::path& path) {
  const std::string* bytes = platform::path_bytes(path);
  return bytes != nullptr && is_key_form(*bytes) ? bytes : nullptr;
}

}  // namespace

std::string path_key_text(const fs::path& path) {
  if (const std::string* bytes = key_form_bytes(path)) return *bytes;
  return key_text(path);
}

PathKey::PathKey(fs::path path) : path_(std::move(path)), key_(path_key_text(path_)) {}

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;  // the same text names the same path
  const std::string* pa = key_form_bytes(a);
  const std::string* pb = key_form_bytes(b);
  if (pa != nullptr && pb != nullptr) return *pa == *pb;
  return (pa != nullptr ? *pa : key_text(a)) == (pb != nullptr ? *pb : key_text(b));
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
