#include "xvfb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace kestrum::test {
namespace {

std::filesystem::path tool_path(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p)) return p;
  }
  return name;
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start() {
  const auto xvfb = tool_path("Xvfb");
  if (!std::filesystem::exists(xvfb)) return nullptr;
  // -displayfd 2: the server chooses a free display and writes its number to standard error once
  // it accepts connections.
  auto server = std::make_unique<RunningProgram>(
      xvfb, std::vector<std::string>{"-displayfd", "2", "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                                     "-noreset"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : split_lines(server->err_so_far())) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        return std::unique_ptr<Xvfb>(new Xvfb(std::move(server), ":" + line));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "Xvfb did not report a display: " << server->err_so_far();
  return nullptr;
}

Xvfb::~Xvfb() {
  server_->terminate();
  server_->wait(std::chrono::seconds(5));
}

ProgramResult Xvfb::run(const std::string& tool, const std::vector<std::string>& args) const {
  return run_program(tool_path(tool), args, env(), std::chrono::seconds(10));
}

std::unique_ptr<RunningProgram> Xvfb::spawn(const std::string& program, const std::vector<std::string>& args) const {
  return std::make_unique<RunningProgram>(tool_path(program), args, env());
}

std::optional<unsigned long> Xvfb::wait_window(const std::string& instance) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = run("xdotool", {"search", "--onlyvisible", "--classname", instance});
    if (r.exit_code == 0) {
      auto lines = split_lines(r.out);
      if (!lines.empty()) return std::stoul(lines.front());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace kestrum::test
