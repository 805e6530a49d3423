// The names of the running processes, for finding running AI tools. A process's name is the base
// name of its executable, or, for a script interpreter (node, bun, deno, python*), the base name of
// the script it runs, so a tool written in JavaScript or Python shows under its own name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::platform {

class ProcessNames {
 public:
  virtual ~ProcessNames() = default;
  // Reads the process list again; processes that ended drop out. A process that cannot be read
  // is left out.
  virtual void refresh() = 0;
  // One name per process read at the last refresh, as the system reports it (bytes, not
  // necessarily UTF-8).
  virtual const std::vector<std::string>& names() const = 0;
};

// The system's process list.
std::unique_ptr<ProcessNames> system_process_names();

// The name rule: the executable's base name, or for an interpreter the base name of the script
// in its arguments (`args` without the program itself). An interpreter without a script keeps
// its own name.
std::string process_name(std::string_view executable, const std::vector<std::string>& args);
// True when the executable's base name is an interpreter, whose process takes its script's name.
bool runs_scripts(std::string_view executable);

}  // namespace kestrum::platform
