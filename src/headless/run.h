// `run`: the agent's long-running loop.
#pragma once

namespace kestrum::headless {

// Runs until the stop path and answers the exit code.
int cmd_run();

}  // namespace kestrum::headless
