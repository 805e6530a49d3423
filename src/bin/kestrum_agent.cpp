// The desktop agent: the desktop layer with its windows and the embedded frontend.
#include "app/launcher.h"
#include "kestrum/build_settings.h"

// Test programs built from this file set it to 1 to honour "--automation" in any build.
#ifndef KESTRUM_AUTOMATION_SWITCH
#define KESTRUM_AUTOMATION_SWITCH 0
#endif

int main(int argc, char** argv) {
  kestrum::app::launch_desktop(argc, argv, kestrum::build::kAutomation || KESTRUM_AUTOMATION_SWITCH);
}
