// The headless agent's spill file: its upload buffer kept in pending-upload.json, so a stop or a
// crash loses none of the sessions waiting there.
#pragma once

#include <span>

#include "base/result.h"
#include "core/records.h"

namespace kestrum::headless {

// Writes the buffer as pending-upload.json ({"segments":[...],"ai_sessions":[...]}), or removes
// the file when the buffer and `kept_segments` are both empty, under the process-wide spill lock.
// `kept_segments` are the desktop agent's, found in the file at start: this program never sends
// them, and writes them back so that they stay until the desktop agent does. Answers the error of
// a write that failed (the old file, if any, stays); a failed removal counts as done.
Status headless_save_spill(std::span<const core::AiSessionOut> sessions,
                           std::span<const core::Segment> kept_segments = {});

}  // namespace kestrum::headless
