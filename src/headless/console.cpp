#include "headless/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrum::headless {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stream);
}

}  // namespace

void print_line(std::string_view text) { write_line(stdout, text); }

int print_usage() {
  std::fflush(stdout);
  write_line(stderr, "usage: kestrum-agent <pair [server_url]|run|status|update|version>");
  return EXIT_ERROR;
}

int print_error(std::string_view message) {
  std::fflush(stdout);
  std::string line = "error: ";
  line += message;
  write_line(stderr, line);
  std::fflush(stderr);
  return EXIT_ERROR;
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kestrum::headless
