// The application's one event sink: it hands every event to each attached delivery (the web
// view, the end-to-end bridge), so events are broadcast to everything that shows the page.
#pragma once

#include <memory>
#include <vector>

#include "util/event_sink.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::runtime {

class EventHub final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override;

  // The sink stays attached until it is detached or the hub ends.
  void attach(std::shared_ptr<EventSink> sink);
  void detach(const std::shared_ptr<EventSink>& sink);

 private:
  Mutex mutex_;  // guards sinks_
  std::vector<std::shared_ptr<EventSink>> sinks_ GUARDED_BY(mutex_);
};

}  // namespace kendrivel::runtime
