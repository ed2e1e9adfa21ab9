// A bounded multi-producer queue between threads. Senders wait while it is full; the receiver
// waits while it is empty. Either side can close it: once the senders are done the receiver
// drains what is left, and once the receiver has gone every send fails at once, so no sender
// stays blocked on a queue nobody reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room; false when the receiver has closed the queue (the item is dropped).
  bool send(T item) {
    MutexLock lock(mutex_);
    not_full_.wait(
        lock, [&]() REQUIRES(mutex_) { return receiver_closed_ || items_.size() < capacity_; });
    if (receiver_closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // Waits for one item; nullopt once the senders have closed the queue and it is empty.
  std::optional<T> receive() {
    MutexLock lock(mutex_);
    not_empty_.wait(lock, [&]() REQUIRES(mutex_) { return senders_closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    // One slot is free, and every sender sends one item: one waiting sender can use it.
    not_full_.notify_one();
    return item;
  }

  struct Received {
    enum class Status { kItem, kClosed, kTimeout };
    Status status;
    std::optional<T> item;  // set for kItem
  };

  // receive() with a deadline: the next item (at once when one is queued), the end once the
  // senders have closed the queue and it is empty, or a time-out.
  Received receive_until(std::chrono::steady_clock::time_point deadline) {
    MutexLock lock(mutex_);
    bool ready = not_empty_.wait_until(
        lock, deadline, [&]() REQUIRES(mutex_) { return senders_closed_ || !items_.empty(); });
    if (!ready) return {Received::Status::kTimeout, std::nullopt};
    if (items_.empty()) return {Received::Status::kClosed, std::nullopt};
    Received received{Received::Status::kItem, std::move(items_.front())};
    items_.pop_front();
    not_full_.notify_one();
    return received;
  }

  // The senders are done: the receiver drains what is queued, then sees the end.
  void close_senders() {
    MutexLock lock(mutex_);
    senders_closed_ = true;
    not_empty_.notify_all();
  }

  // The receiver has gone: queued items are dropped and every send fails from now on.
  void close_receiver() {
    MutexLock lock(mutex_);
    receiver_closed_ = true;
    items_.clear();
    not_full_.notify_all();
  }

 private:
  const size_t capacity_;
  Mutex mutex_;  // guards items_ and both closed flags
  CondVar not_full_;
  CondVar not_empty_;
  std::deque<T> items_ GUARDED_BY(mutex_);
  bool senders_closed_ GUARDED_BY(mutex_) = false;
  bool receiver_closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace kendrivel
