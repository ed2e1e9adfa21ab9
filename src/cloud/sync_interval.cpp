/*
 * Keeps one value and a version number behind a mutex, in a state that senders and receivers
 * share. A send overwrites the value and raises the version; a receiver remembers the version it
 * last saw and waits until the two differ. Receivers count themselves in and out, and a send looks
 * at that count first.
 */
#include "cloud/sync_interval.h"

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::cloud::detail {

struct IntervalChannelState {
  Mutex mutex;  // guards everything below
  CondVar changed;
  uint64_t value GUARDED_BY(mutex) = 0;
  uint64_t version GUARDED_BY(mutex) = 0;
  size_t receivers GUARDED_BY(mutex) = 0;
};

}  // namespace kendrivel::cloud::detail

namespace kendrivel::cloud {

SyncIntervalReceiver::SyncIntervalReceiver(std::shared_ptr<detail::IntervalChannelState> state)
    : state_(std::move(state)) {
  MutexLock lock(state_->mutex);
  ++state_->receivers;
  seen_version_ = state_->version;
}

// Goes through the subscribing constructor, so the copy is counted too and starts at the current
// version, even if the original still has a change to see.
SyncIntervalReceiver::SyncIntervalReceiver(const SyncIntervalReceiver& other)
    : SyncIntervalReceiver(other.state_) {}

SyncIntervalReceiver::~SyncIntervalReceiver() {
  MutexLock lock(state_->mutex);
  --state_->receivers;
}

uint64_t SyncIntervalReceiver::current() const {
  MutexLock lock(state_->mutex);
  return state_->value;
}

std::optional<uint64_t> SyncIntervalReceiver::wait_changed(std::chrono::milliseconds timeout) {
  MutexLock lock(state_->mutex);
  // Versions are compared, not values: after sends of 60 and 300 one call returns 300 and the next
  // one waits, while resending the same number still counts as a change.
  if (!state_->changed.wait_for(lock, timeout, [&]() REQUIRES(state_->mutex) {
        return state_->version != seen_version_;
      })) {
    return std::nullopt;
  }
  seen_version_ = state_->version;
  return state_->value;
}

std::pair<SyncIntervalSender, SyncIntervalReceiver> SyncIntervalSender::channel(uint64_t seconds) {
  auto state = std::make_shared<detail::IntervalChannelState>();
  {
    MutexLock lock(state->mutex);
    state->value = seconds;
  }
  SyncIntervalSender sender(state);
  return {sender, SyncIntervalReceiver(state)};
}

bool SyncIntervalSender::send(uint64_t seconds) const {
  {
    MutexLock lock(state_->mutex);
    // Tested under the same lock as the write, so the last receiver cannot leave between the two.
    if (state_->receivers == 0) return false;
    state_->value = seconds;
    ++state_->version;
  }
  state_->changed.notify_all();
  return true;
}

SyncIntervalReceiver SyncIntervalSender::subscribe() const { return SyncIntervalReceiver(state_); }

}  // namespace kendrivel::cloud
