/*
 * Fans an event out to the attached sinks. The list is copied under the lock and called after its
 * release, so a sink may itself attach or detach during emit.
 */
#include "runtime/event_hub.h"

#include <algorithm>

namespace kendrivel::runtime {

void EventHub::emit(std::string_view name, const Json& payload) {
  std::vector<std::shared_ptr<EventSink>> sinks;
  {
    MutexLock lock(mutex_);
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->emit(name, payload);
}

void EventHub::attach(std::shared_ptr<EventSink> sink) {
  MutexLock lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void EventHub::detach(const std::shared_ptr<EventSink>& sink) {
  MutexLock lock(mutex_);
  std::erase(sinks_, sink);
}

}  // namespace kendrivel::runtime
