// The updater key of a test program built without one.
#include "headless/updater_key.h"

namespace kestrum::headless {

extern const std::string_view UPDATER_PUBLIC_KEY_TEXT = "";

}  // namespace kestrum::headless
