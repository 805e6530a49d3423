#include "platform/linux/capture/desktop_entries.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kestrum::platform::linux_capture {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t kMaxEntryBytes = 256u << 10;
constexpr std::size_t kMaxFilesPerDir = 20000;
constexpr auto kRecheckEvery = std::chrono::seconds(10);

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The next Exec= argument: quoted ("...") or plain up to white space.
std::string next_arg(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  std::string out;
  if (pos < s.size() && s[pos] == '"') {
    ++pos;
    while (pos < s.size() && s[pos] != '"') {
      if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
      out.push_back(s[pos++]);
    }
    if (pos < s.size()) ++pos;
    return out;
  }
  while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t') out.push_back(s[pos++]);
  return out;
}

std::optional<std::string> read_entry(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec || size > kMaxEntryBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

fs::file_time_type stamp_of(const fs::path& dir) {
  std::error_code ec;
  auto t = fs::last_write_time(dir, ec);
  return ec ? fs::file_time_type::min() : t;
}

}  // namespace

std::string exec_program_base(std::string_view exec) {
  std::size_t pos = 0;
  std::string prog = next_arg(exec, pos);
  if (prog == "env") {
    do prog = next_arg(exec, pos);
    while (!prog.empty() && prog.find('=') != std::string::npos);
  }
  const auto slash = prog.rfind('/');
  return slash == std::string::npos ? prog : prog.substr(slash + 1);
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry e;
  bool in_group = false;
  bool hidden = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Name") e.name = value;
    else if (key == "StartupWMClass") e.startup_wm_class = value;
    else if (key == "Exec") e.exec_base = exec_program_base(value);
    else if (key == "Icon") e.icon = value;
    else if (key == "Hidden") hidden = value == "true";
  }
  if (hidden || e.name.empty()) return std::nullopt;
  return e;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> dirs) : dirs_(std::move(dirs)) {}

void DesktopEntryIndex::refresh() {
  const auto now = std::chrono::steady_clock::now();
  if (loaded_ && now - checked_ < kRecheckEvery) return;
  checked_ = now;
  std::vector<fs::file_time_type> stamps;
  for (const auto& d : dirs_) stamps.push_back(stamp_of(d));
  if (loaded_ && stamps == stamps_) return;
  stamps_ = std::move(stamps);
  loaded_ = true;
  entries_.clear();
  by_wm_class_.clear();
  by_exec_.clear();
  for (const auto& dir : dirs_) {
    // In name order, so which of two entries wins does not depend on the file system.
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end && files.size() < kMaxFilesPerDir; it.increment(ec))
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      auto text = read_entry(file);
      if (!text) continue;
      auto entry = parse_desktop_entry(*text);
      if (!entry) continue;
      const std::size_t i = entries_.size();
      if (!entry->startup_wm_class.empty()) by_wm_class_.emplace(lower(entry->startup_wm_class), i);
      if (!entry->exec_base.empty()) by_exec_.emplace(entry->exec_base, i);
      entries_.push_back(std::move(*entry));
    }
  }
}

const DesktopEntry* DesktopEntryIndex::match(const std::optional<std::string>& wm_instance,
                                             const std::optional<std::string>& wm_class,
                                             std::string_view program_base) {
  refresh();
  for (const auto* part : {&wm_class, &wm_instance}) {
    if (!*part || (*part)->empty()) continue;
    if (auto it = by_wm_class_.find(lower(**part)); it != by_wm_class_.end()) return &entries_[it->second];
  }
  if (!program_base.empty())
    if (auto it = by_exec_.find(std::string(program_base)); it != by_exec_.end()) return &entries_[it->second];
  return nullptr;
}

}  // namespace kestrum::platform::linux_capture
