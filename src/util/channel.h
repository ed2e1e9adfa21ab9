// A bounded channel between one producing and one consuming task: the producer waits while the
// channel is full, the consumer waits for the next value with a deadline. Either side going away
// closes the channel for the other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kendrivel {

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity);

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(size_t cap) : capacity(cap) {}
  const size_t capacity;
  std::mutex mutex;  // guards the members below
  std::condition_variable changed;
  std::deque<T> values;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelSender() { close(); }

  // Queues the value, waiting while the channel is full. False (and the value dropped) once the
  // receiver is gone.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(
        lock, [&] { return state_->receiver_gone || state_->values.size() < state_->capacity; });
    if (state_->receiver_gone) return false;
    state_->values.push_back(std::move(value));
    state_->changed.notify_all();
    return true;
  }

  // Ends the stream: the receiver gets what is queued, then sees the channel closed.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(size_t);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  enum class Status { kValue, kClosed, kTimeout };
  struct Received {
    Status status;
    std::optional<T> value;  // set for kValue
  };

  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // The next value, or the end of the stream (closed and drained), or a time-out at the deadline.
  // Values already queued come back at once.
  Received receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    bool ready = state_->changed.wait_until(
        lock, deadline, [&] { return !state_->values.empty() || state_->sender_gone; });
    if (!state_->values.empty()) {
      Received received{Status::kValue, std::move(state_->values.front())};
      state_->values.pop_front();
      state_->changed.notify_all();
      return received;
    }
    return {ready ? Status::kClosed : Status::kTimeout, std::nullopt};
  }

  // Stops receiving: queued values are dropped and the sender's next send fails.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->values.clear();
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(size_t);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace kendrivel
