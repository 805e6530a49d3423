// The shipped program's updater key: the KESTRUM_UPDATER_PUBLIC_KEY build setting.
#include "headless/updater_key.h"

#include "kestrum/build_settings.h"

namespace kestrum::headless {

extern const std::string_view UPDATER_PUBLIC_KEY_TEXT = build::kUpdaterPublicKey;

}  // namespace kestrum::headless
