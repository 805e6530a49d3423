// Fresh shared handles for a capture loop under test, as start-up would build them.
#pragma once

#include <atomic>
#include <memory>

#include "capture/capture_loop.h"
#include "platform/fakes/fake_zone.h"

namespace kestrum::test {

// Every handle new and empty; running; screenshots allowed; the tab channel's receiving end in place.
inline capture::CaptureHandles fresh_capture_handles(core::Config config, core::Receiver<capture::BrowserTab> tabs) {
  capture::CaptureHandles h;
  h.config = core::make_config_handle(std::move(config));
  h.segments = core::make_segment_buffer();
  h.ai_sessions = core::make_ai_session_buffer();
  h.running = core::make_shared_flag(true);
  h.today = std::make_shared<core::TodayTotals>();
  h.session = std::make_shared<core::SharedSession>();
  h.app_icons = core::make_app_icons();
  h.extension_seen_at = std::make_shared<std::atomic<std::int64_t>>(0);
  h.screenshot_queue = core::make_screenshot_queue();
  h.screenshots_allowed = core::make_shared_flag(true);
  h.tabs = std::move(tabs);
  return h;
}

}  // namespace kestrum::test
