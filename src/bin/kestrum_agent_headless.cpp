// kestrum_agent_headless, installed as the command "kestrum-agent".
#include "headless/console.h"
#include "headless/main.h"

int main(int argc, char** argv) { kestrum::headless::exit_process(kestrum::headless::headless_main(argc, argv)); }
