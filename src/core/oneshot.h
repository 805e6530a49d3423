// A one-shot channel: a worker thread sends at most one message, the owner looks for it without
// waiting or waits for it up to a deadline. Either end may go first; a message sent after the receiver has gone is dropped, and a
// sender dropped without sending closes the channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrum::core {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> message;
  bool sender_gone = false;
};
}  // namespace detail

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot();

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }

  // Sends the message and gives up the sender. Never waits.
  void send(T message) && {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->message.emplace(std::move(message));
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();  // the state goes with the last of the two ends
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

// What a look at the channel found.
template <class T>
struct Polled {
  enum class Kind { kEmpty, kClosed, kMessage };
  Kind kind = Kind::kEmpty;
  std::optional<T> message;  // set for kMessage
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;

  // kMessage (taking it), kEmpty while the sender may still send, kClosed when it went without.
  Polled<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // As try_receive, but waits until a message comes, the sender goes, or `deadline` passes
  // (kEmpty). The deadline is on the steady clock: it bounds a real wait for a real thread.
  Polled<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [this] { return state_->message || state_->sender_gone; });
    return take_locked();
  }

 private:
  Polled<T> take_locked() {
    Polled<T> out;
    if (state_->message) {
      out.kind = Polled<T>::Kind::kMessage;
      out.message = std::move(state_->message);
      state_->message.reset();
    } else if (state_->sender_gone) {
      out.kind = Polled<T>::Kind::kClosed;
    }
    return out;
  }

  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace kestrum::core
