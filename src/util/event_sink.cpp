/*
 * Records events in the order they arrive, under one mutex, and hands out copies, so callers hold
 * no references into the list. Each emit wakes the waiters, which search the list again from its
 * start.
 */
#include "util/event_sink.h"

#include <algorithm>

namespace kendrivel {

void RecordingEventSink::emit(std::string_view name, const Json& payload) {
  {
    MutexLock lock(mutex_);
    events_.push_back({std::string(name), payload});
  }
  // Sent after the lock is released, so a woken waiter need not block on it at once. All are woken
  // because each may want a different name or payload.
  changed_.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  MutexLock lock(mutex_);
  return events_;
}

std::vector<Json> RecordingEventSink::payloads_of(std::string_view name) const {
  MutexLock lock(mutex_);
  std::vector<Json> payloads;
  for (const auto& event : events_) {
    if (event.name == name) payloads.push_back(event.payload);
  }
  return payloads;
}

std::vector<std::string> RecordingEventSink::names() const {
  MutexLock lock(mutex_);
  std::vector<std::string> names;
  names.reserve(events_.size());
  for (const auto& event : events_) names.push_back(event.name);
  return names;
}

void RecordingEventSink::clear() {
  MutexLock lock(mutex_);
  events_.clear();
}

std::optional<Json> RecordingEventSink::wait_for(std::string_view name,
                                                 std::chrono::milliseconds timeout) const {
  return wait_for(
      name, [](const Json&) { return true; }, timeout);
}

// The test runs with mutex_ held, so a slow one holds up emit.
std::optional<Json> RecordingEventSink::wait_for(std::string_view name,
                                                 const std::function<bool(const Json&)>& test,
                                                 std::chrono::milliseconds timeout) const {
  MutexLock lock(mutex_);
  std::optional<Json> found;
  // The predicate is also checked before the first wait, so an event recorded earlier matches at
  // once unless clear() removed it; on a time-out found stays empty.
  changed_.wait_for(lock, timeout, [&]() REQUIRES(mutex_) {
    auto it = std::find_if(events_.begin(), events_.end(), [&](const RecordedEvent& event) {
      return event.name == name && test(event.payload);
    });
    if (it != events_.end()) found = it->payload;
    return found.has_value();
  });
  return found;
}

}  // namespace kendrivel
