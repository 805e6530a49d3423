// Writes the frontend's command table (shell/command_table.h) to the file named by its one
// argument; the build runs it into <build>/ui/command-table.json.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/fakes/desktop/fake_desktop.h"
#include "shell/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestrum_command_table <output file>\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  auto table = kestrum::shell::frontend_command_table(std::make_unique<kestrum::platform::desktop::FakeBackend>());
  if (!table) {
    std::cerr << "kestrum_command_table: " << table.error_text() << "\n";
    return 1;
  }
  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << kestrum::shell::command_table_text(*table);
  file.close();
  if (!file) {
    std::cerr << "kestrum_command_table: cannot write " << out.string() << "\n";
    return 1;
  }
  return 0;
}
