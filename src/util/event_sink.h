// The one way the core tells the interface about change: named events with JSON payloads.
// The desktop host forwards them to the web view; tests record them. Emitting never fails
// its sender.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel {

using Json = nlohmann::ordered_json;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

// Drops every event: for work that runs without an interface.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

struct RecordedEvent {
  std::string name;
  Json payload;
};

// Keeps every event in order, for tests; safe to emit into from several threads.
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override;

  std::vector<RecordedEvent> events() const;
  std::vector<Json> payloads_of(std::string_view name) const;
  std::vector<std::string> names() const;
  void clear();

  // Waits until an event of that name has been recorded; returns its payload.
  std::optional<Json> wait_for(std::string_view name, std::chrono::milliseconds timeout) const;
  // The same for the first event of that name whose payload satisfies the test.
  std::optional<Json> wait_for(std::string_view name, const std::function<bool(const Json&)>& test,
                               std::chrono::milliseconds timeout) const;

 private:
  mutable Mutex mutex_;  // guards events_
  mutable CondVar changed_;
  std::vector<RecordedEvent> events_ GUARDED_BY(mutex_);
};

}  // namespace kendrivel
