// The release manifest as the headless agent names it; the reader is shared with the desktop
// (sync/release_manifest.h).
#pragma once

#include "sync/release_manifest.h"

namespace kestrum::headless {

using release::Manifest;
using release::parse_manifest;
using release::parse_version_triple;
using release::platform_key;
using release::PlatformEntry;
using release::VersionTriple;

}  // namespace kestrum::headless
