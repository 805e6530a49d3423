// The project the server currently proposes to track: the heartbeat replaces it with each reply,
// the frontend's answer command takes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/server_records.h"

namespace kestrum::sync {

struct ProjectPromptState {
  std::mutex mutex;
  std::optional<core::ProjectPrompt> prompt;
};
using ProjectPromptHandle = std::shared_ptr<ProjectPromptState>;

}  // namespace kestrum::sync
