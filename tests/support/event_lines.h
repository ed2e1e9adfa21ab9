// Test helpers for recorded events: short lines for comparing whole sequences, and a sink handed
// to code that shares ownership of its sink.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel::testing {

// One line per event except "migration-progress": the name, followed by " " and the phase for
// events that carry one.
std::vector<std::string> milestones(const RecordingEventSink& sink);

// The sink without ownership: the test keeps it alive and waits for the work that uses it.
inline std::shared_ptr<EventSink> unowned(EventSink& sink) {
  return std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &sink);
}

}  // namespace kendrivel::testing
