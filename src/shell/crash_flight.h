// Sending crash files, one pass at a time. At start and after every frontend error report the
// shell asks for a pass; while one runs, a request only marks that one more pass is due, so a
// flood of reports never starts a flood of senders and no file is sent twice at once.
#pragma once

#include <functional>
#include <mutex>

namespace kestrum::shell {

class CrashFlight {
 public:
  // `pass` sends what waits; it runs on a thread of its own.
  explicit CrashFlight(std::function<void()> pass);

  // Starts a pass on a new thread, or, while one runs, marks one more pass due after it.
  void request();
  // Whether a pass is running or due (for tests).
  bool busy() const;

 private:
  void run_passes();

  std::function<void()> pass_;
  mutable std::mutex mutex_;
  bool running_ = false;
  bool again_ = false;
};

// The program's flight over the crash files of the data folder and the build's crash service
// (no pass when the build has none or no file waits); never destroyed.
CrashFlight& crash_flight();

}  // namespace kestrum::shell
