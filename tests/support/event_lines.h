// Test helper: the recorded events as short lines, for comparing whole sequences.
#pragma once

#include <string>
#include <vector>

#include "util/event_sink.h"

namespace kendrivel::testing {

// One line per event except "migration-progress": the name, followed by " " and the phase for
// events that carry one.
std::vector<std::string> milestones(const RecordingEventSink& sink);

}  // namespace kendrivel::testing
