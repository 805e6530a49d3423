#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/random.h"
#include "support/env.h"

namespace kestrum::test {
namespace {

std::optional<std::string> take_env(const char* name) { return platform::process_variable(name); }

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) test::set_env(name, *value);
  else test::unset_env(name);
}

// A new folder of a random name under the temporary folder (created by this call alone).
std::filesystem::path make_temp_dir() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t bytes[6];
    if (!platform::fill_random(bytes)) break;
    std::string name = "kestrum-home-";
    for (std::uint8_t b : bytes) name += "0123456789abcdefghijklmnopqrstuv"[b % 32];
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
      return dir;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace

TempHome::TempHome() {
  root_ = make_temp_dir();
  old_home_ = take_env("HOME");
  old_xdg_config_ = take_env("XDG_CONFIG_HOME");
  old_xdg_data_ = take_env("XDG_DATA_HOME");
  test::set_env("HOME", root_);
  test::unset_env("XDG_CONFIG_HOME");
  test::unset_env("XDG_DATA_HOME");
#ifdef _WIN32
  platform::set_profile_root_for_testing(root_);
#endif
}

TempHome::~TempHome() {
#ifdef _WIN32
  platform::set_profile_root_for_testing(std::nullopt);
#endif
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
