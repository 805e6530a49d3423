// The entry of the headless agent: one subcommand per process, chosen by the first argument.
//
//   kestrum-agent pair [server_url] | run | status | update | version | --version
#pragma once

namespace kestrum::headless {

// Prepares the process (client kind "agent", the terminate handler, SIGPIPE ignored, the HTTP
// library) and runs the subcommand argv[1] names, byte for byte; further arguments beyond those a
// subcommand reads are ignored. Anything else prints the usage text. Answers the exit code: 0 for
// every normal end, 1 for the usage text and every "error: " message.
int headless_main(int argc, char** argv);

// `version`: "kestrum-agent 0.3.10".
int cmd_version();

}  // namespace kestrum::headless
