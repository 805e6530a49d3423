// The project the server currently proposes to track: the heartbeat replaces it with each reply,
// the frontend's answer command takes it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/server_records.h"

namespace kestrum {

struct ProjectPromptState {
  std::mutex mutex;
  std::optional<ProjectPrompt> prompt;
};
using ProjectPromptHandle = std::shared_ptr<ProjectPromptState>;

}  // namespace kestrum
