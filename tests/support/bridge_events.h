// Test helper: the event stream of the end-to-end bridge (GET /events?token=..., Server-Sent
// Events), read on a thread of its own into a RecordingEventSink in order of arrival. Each
// "data:" message is {"event": name, "payload": ...}; one that is not is recorded under the name
// "<unreadable>" with its text as payload, so that a framing fault shows in the dump.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel::testing {

class BridgeEventStream {
 public:
  // Opens the stream of the bridge on 127.0.0.1:port; throws when the bridge refuses it.
  BridgeEventStream(uint16_t port, const std::string& token);
  ~BridgeEventStream();
  BridgeEventStream(const BridgeEventStream&) = delete;
  BridgeEventStream& operator=(const BridgeEventStream&) = delete;

  // Whether the bridge has taken the stream ("connected"): events emitted after it arrive here.
  bool wait_connected(std::chrono::milliseconds timeout) const;

  // Waits until the events received so far satisfy `done`.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout) const;

  const RecordingEventSink& sink() const { return sink_; }
  // One line per event received, "name payload", for failure messages.
  std::string dump() const;

 private:
  void read_loop();

  int fd_ = -1;
  std::string pending_;  // bytes after the response head, read before the thread started
  RecordingEventSink sink_;
  std::atomic<bool> connected_ = false;
  std::thread reader_;
};

}  // namespace kendrivel::testing
