#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace kestrum::test {
namespace {

std::optional<std::string> take_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

}  // namespace

TempHome::TempHome() {
  std::string templ = (std::filesystem::temp_directory_path() / "kestrum-home-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = made;
  old_home_ = take_env("HOME");
  old_xdg_config_ = take_env("XDG_CONFIG_HOME");
  old_xdg_data_ = take_env("XDG_DATA_HOME");
  ::setenv("HOME", root_.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
}

TempHome::~TempHome() {
  restore_env("HOME", old_home_);
  restore_env("XDG_CONFIG_HOME", old_xdg_config_);
  restore_env("XDG_DATA_HOME", old_xdg_data_);
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempHome::write(const std::filesystem::path& rel, std::string_view content) const {
  std::filesystem::path p = root_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string log_messages(const TempHome& home) {
  std::istringstream in(read_file(home.data_dir() / "agent.log"));
  std::string out, line;
  while (std::getline(in, line)) {
    std::size_t sp = line.find(' ');
    out += (sp == std::string::npos ? line : line.substr(sp + 1)) + "\n";
  }
  return out;
}

}  // namespace kestrum::test
