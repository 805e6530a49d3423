// The desktop agent's shared state, as far as the records, the outbox and the status members use
// it. The desktop shell builds it once at start-up, before any worker thread, and hands copies of
// its handles to the threads; it grows the rest of its members there.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/outbox.h"
#include "core/server_records.h"

namespace kestrum {

// The project the server currently proposes to track, replaced by each heartbeat reply.
struct ProjectPromptState {
  std::mutex mutex;
  std::optional<ProjectPrompt> prompt;
};

using ProjectPromptHandle = std::shared_ptr<ProjectPromptState>;

struct AppState {
  SegmentBuffer segments = make_segment_buffer();
  AiSessionBuffer ai_sessions = make_ai_session_buffer();
  ProjectPromptHandle project_prompt = std::make_shared<ProjectPromptState>();
  // "--test-mode": nothing is restored from or written to the spill file, and the spill panic
  // hook is not installed.
  bool test_mode = false;
};

// The locale the server chose for this user ("en", "de", ...), or nothing. Process-wide.
class ServerLocaleSlot {
 public:
  std::optional<std::string> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locale_;
  }
  void set(std::optional<std::string> locale) {
    std::lock_guard<std::mutex> lock(mutex_);
    locale_ = std::move(locale);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> locale_;
};

// The one slot of the process; never destroyed, so detached threads may read it at exit.
inline ServerLocaleSlot& server_locale_slot() {
  static auto* slot = new ServerLocaleSlot;
  return *slot;
}

}  // namespace kestrum
