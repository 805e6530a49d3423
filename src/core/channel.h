// An unbounded first-in-first-out channel between threads, in two ends: any number of senders
// (copies of `Sender`) and one receiver. A send fails once the receiver is gone; a blocking
// receive answers nothing once every sender is gone and the channel is empty.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrum::core {

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiving end is gone (the value is dropped).
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }
  // Drops this end; the receiver sees the channel close when it was the last.
  void reset() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      --s_->senders;
    }
    s_->ready.notify_all();
    s_.reset();
  }
  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value without waiting; nothing when the channel is empty.
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard lock(s_->mutex);
    return pop_locked();
  }
  // Waits for the next value; nothing once the channel is empty and every sender is gone.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->ready.wait(lock, [this] { return !s_->queue.empty() || s_->senders == 0; });
    return pop_locked();
  }
  // As recv, but gives up at `deadline` (steady clock).
  template <class TimePoint>
  std::optional<T> recv_until(TimePoint deadline) {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->ready.wait_until(lock, deadline, [this] { return !s_->queue.empty() || s_->senders == 0; });
    return pop_locked();
  }
  // True once every sender is gone (values may still wait).
  bool senders_gone() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->senders == 0;
  }
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  std::optional<T> pop_locked() {
    std::optional<T> v;
    if (s_->queue.empty()) return v;
    v.emplace(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<channel_detail::Shared<T>>();
  Sender<T> tx(s);
  return {std::move(tx), Receiver<T>(std::move(s))};
}

}  // namespace kestrum::core
