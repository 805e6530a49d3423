// The process-name rule and the system's process list.
#include "platform/process_list.h"

#include <gtest/gtest.h>

namespace kestrum::platform {
namespace {

TEST(ProcessName, ExecutableOrTheScriptAnInterpreterRuns) {
  struct Row {
    const char* exe;
    std::vector<std::string> args;
    const char* name;
  } rows[] = {
      {"/usr/bin/codex", {"--yolo"}, "codex"},
      {"/opt/cursor/cursor", {}, "cursor"},
      {"/usr/bin/node", {"/home/u/.npm/bin/claude", "--resume"}, "claude"},
      {"/usr/bin/node", {"--max-old-space-size=4096", "/usr/lib/gemini"}, "gemini"},
      {"/usr/bin/node", {}, "node"},
      {"/usr/local/bin/bun", {"/x/opencode"}, "opencode"},
      {"/usr/bin/deno", {"run", "-A", "/x/tool.ts"}, "tool.ts"},
      {"/usr/bin/python3.11", {"/home/u/.local/bin/aider", "--model", "x"}, "aider"},
      {"/usr/bin/python3", {"-m", "aider"}, "aider"},
      {"/usr/bin/python3", {"-c", "print(1)"}, "python3"},
      {"/usr/bin/nodejs-helper", {"/x/claude"}, "nodejs-helper"},
  };
  for (const Row& row : rows) EXPECT_EQ(process_name(row.exe, row.args), row.name) << row.exe;
}

TEST(ProcessName, TheSystemListHoldsThisProgram) {
  auto list = system_process_names();
  list->refresh();
  const auto& names = list->names();
  // Windows reports the executable's file name, extension included.
#ifdef _WIN32
  constexpr const char* kSelf = "platform_tests.exe";
#else
  constexpr const char* kSelf = "platform_tests";
#endif
  EXPECT_NE(std::find(names.begin(), names.end(), kSelf), names.end());
  list->refresh();
  EXPECT_EQ(&names, &list->names());
}

}  // namespace
}  // namespace kestrum::platform
