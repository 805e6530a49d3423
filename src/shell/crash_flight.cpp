#include "shell/crash_flight.h"

#include "core/panic.h"
#include "sync/crash_report.h"

namespace kestrum::shell {

CrashFlight::CrashFlight(std::function<void()> pass) : pass_(std::move(pass)) {}

void CrashFlight::request() {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      again_ = true;
      return;
    }
    running_ = true;
  }
  auto thread = core::spawn_thread([this] { run_passes(); });
  if (!thread) {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      again_ = false;
    }
    core::panic("crash sender: " + thread.error_text());
  }
  thread->detach();
}

void CrashFlight::run_passes() {
  for (;;) {
    try {
      pass_();
    } catch (...) {
      std::lock_guard lock(mutex_);
      running_ = false;
      again_ = false;
      throw;
    }
    std::lock_guard lock(mutex_);
    if (!again_) {
      running_ = false;
      return;
    }
    again_ = false;
  }
}

bool CrashFlight::busy() const {
  std::lock_guard lock(mutex_);
  return running_;
}

CrashFlight& crash_flight() {
  static auto* flight = new CrashFlight([] {
    const std::optional<sync::CrashService> service = sync::built_in_crash_service();
    if (!service) return;
    std::vector<std::filesystem::path> files = sync::list_crash_files();
    if (!files.empty()) sync::send_pending_crashes(files, *service);
  });
  return *flight;
}

}  // namespace kestrum::shell
