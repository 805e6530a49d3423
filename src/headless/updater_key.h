// The release-signing key that self-updates are checked against.
#pragma once

#include <string_view>

namespace kestrum::headless {

// Base64 of a minisign public-key file (an untrusted-comment line and the key line); empty in a
// build without updater key. It is fixed when the program is built: the shipped program takes it
// from the KESTRUM_UPDATER_PUBLIC_KEY build setting (updater_key.cpp, linked into the program, not
// into the library), and nothing at run time can replace it. Test programs link a definition of
// their own.
extern const std::string_view UPDATER_PUBLIC_KEY_TEXT;

}  // namespace kestrum::headless
