// The desktop agent.
#include "kestrum/build_settings.h"
#include "shell/startup.h"

// Test programs built from this file set it to 1 to honour "--automation" in any build.
#ifndef KESTRUM_AUTOMATION_SWITCH
#define KESTRUM_AUTOMATION_SWITCH 0
#endif

int main(int argc, char** argv) {
  kestrum::shell::desktop_main(argc, argv, kestrum::build::kAutomation || KESTRUM_AUTOMATION_SWITCH);
}
