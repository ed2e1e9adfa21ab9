/*
 * Keeps the recorded order; an event "x" with the payload {"phase": "copy"} becomes "x copy", and
 * a payload without a phase leaves the bare name.
 */
#include "support/event_lines.h"

namespace kendrivel::testing {

std::vector<std::string> milestones(const RecordingEventSink& sink) {
  std::vector<std::string> lines;
  for (const auto& event : sink.events()) {
    if (event.name == "migration-progress") continue;
    std::string line = event.name;
    if (event.payload.is_object() && event.payload.contains("phase")) {
      line += " " + event.payload["phase"].get<std::string>();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kendrivel::testing
