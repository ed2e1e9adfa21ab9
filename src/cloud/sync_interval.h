// The sync-interval channel: a latest-value channel that carries the synchronisation interval
// in seconds from start-up and the settings command to the sync scheduler. A receiver sees only
// the newest value; a send while no receiver exists changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kendrivel::cloud {

namespace detail {
struct IntervalChannelState;
}

class SyncIntervalReceiver {
 public:
  SyncIntervalReceiver(const SyncIntervalReceiver& other);
  SyncIntervalReceiver& operator=(const SyncIntervalReceiver&) = delete;
  ~SyncIntervalReceiver();

  uint64_t current() const;
  // The new value when it changes within the timeout; each change is seen once.
  std::optional<uint64_t> wait_changed(std::chrono::milliseconds timeout);

 private:
  friend class SyncIntervalSender;
  explicit SyncIntervalReceiver(std::shared_ptr<detail::IntervalChannelState> state);
  std::shared_ptr<detail::IntervalChannelState> state_;
  uint64_t seen_version_ = 0;
};

class SyncIntervalSender {
 public:
  // Makes a channel holding the first value; the receiving end goes to the scheduler.
  static std::pair<SyncIntervalSender, SyncIntervalReceiver> channel(uint64_t seconds);

  // False (and nothing changes) when no receiver exists.
  bool send(uint64_t seconds) const;
  SyncIntervalReceiver subscribe() const;

 private:
  explicit SyncIntervalSender(std::shared_ptr<detail::IntervalChannelState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::IntervalChannelState> state_;
};

}  // namespace kendrivel::cloud
