// A HookControl that records what it is asked and answers fixed objects, with gates that hold
// hook_status and hook_link until opened (to keep handlers running).
#pragma once

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/hook_control.h"

namespace kestrum::test {

class FakeControl final : public capture::HookControl {
 public:
  struct SettingsCall {
    std::optional<bool> autostart, screenshots, ocr;
  };

  nlohmann::json hook_status() override {
    std::unique_lock lock(mutex_);
    ++status_calls;
    ++waiting;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_ || release_ > 0; });
    if (closed_) --release_;
    --waiting;
    return nlohmann::json{{"state", "active"}, {"until", nullptr}};
  }
  nlohmann::json hook_pause(std::optional<std::uint32_t> minutes) override {
    std::lock_guard lock(mutex_);
    pauses.push_back(minutes);
    return nlohmann::json{{"state", "paused"}, {"until", nullptr}};
  }
  nlohmann::json hook_resume() override {
    std::lock_guard lock(mutex_);
    ++resumes;
    return nlohmann::json{{"state", "active"}, {"until", nullptr}};
  }
  nlohmann::json hook_settings() override {
    if (fail_settings) throw std::runtime_error("settings unavailable");
    return nlohmann::json{{"autostart", true}, {"ocr", false}, {"screenshots", false}};
  }
  nlohmann::json hook_set_settings(std::optional<bool> a, std::optional<bool> s, std::optional<bool> o) override {
    std::lock_guard lock(mutex_);
    settings.push_back({a, s, o});
    return nlohmann::json{{"autostart", true}, {"ocr", false}, {"screenshots", false}};
  }
  bool hook_link(std::string_view token, std::string_view server) override {
    std::unique_lock lock(mutex_);
    links.emplace_back(std::string(token), std::string(server));
    ++links_waiting;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !links_closed_; });
    --links_waiting;
    return token == "kstm_good";
  }

  // hook_status waits until released.
  void close_gate() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void release(int n) {
    std::lock_guard lock(mutex_);
    release_ += n;
    changed_.notify_all();
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting >= n; });
  }
  // hook_link waits while the link gate is closed.
  void close_link_gate() {
    std::lock_guard lock(mutex_);
    links_closed_ = true;
  }
  void open_link_gate() {
    std::lock_guard lock(mutex_);
    links_closed_ = false;
    changed_.notify_all();
  }
  bool wait_for_links_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return links_waiting >= n; });
  }

  std::atomic<bool> fail_settings{false};  // hook_settings throws: its handler thread panics
  std::mutex mutex_;
  int status_calls = 0;
  int waiting = 0;
  int links_waiting = 0;
  int resumes = 0;
  std::vector<std::optional<std::uint32_t>> pauses;
  std::vector<SettingsCall> settings;
  std::vector<std::pair<std::string, std::string>> links;

 private:
  std::condition_variable changed_;
  bool closed_ = false;
  bool links_closed_ = false;
  int release_ = 0;
};

}  // namespace kestrum::test
