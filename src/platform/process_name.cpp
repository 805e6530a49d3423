// The process-name rule for interpreters: plain text work, the same in every build.
#include "platform/process_list.h"

namespace kestrum::platform {
namespace {

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_interpreter(std::string_view name) {
  return name == "node" || name == "bun" || name == "deno" || name.starts_with("python");
}

}  // namespace

bool runs_scripts(std::string_view executable) { return is_interpreter(base_name(executable)); }

std::string process_name(std::string_view executable, const std::vector<std::string>& args) {
  const std::string_view exe = base_name(executable);
  if (!is_interpreter(exe)) return std::string(exe);
  const bool python = exe.starts_with("python");
  bool skipped_run = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (python && a == "-m") return i + 1 < args.size() ? args[i + 1] : std::string(exe);
    if (python && a == "-c") break;
    if (a.empty() || a.front() == '-') continue;
    if (exe == "deno" && !skipped_run && a == "run") {
      skipped_run = true;
      continue;
    }
    return std::string(base_name(a));
  }
  return std::string(exe);
}

}  // namespace kestrum::platform
