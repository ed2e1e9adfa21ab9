// What every file operation shares: its id and the reporter whose counters feed the
// "file-operation-progress" events of its progress card.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/event_payloads.h"
#include "util/clock.h"
#include "util/event_sink.h"

namespace kendrivel::operations {

using models::OperationKind;
using models::OperationStatus;

// "op_" and the wall clock's Unix milliseconds (0 before 1970). Ids made in the same
// millisecond are equal.
std::string new_operation_id(const Clock& clock = system_clock());
// The operation id of a given Unix millisecond (negative ones count as 0).
std::string operation_id_at(int64_t unix_millis);

// One running operation's counters. `current` only grows, by one per finished unit; the events
// are built from the counters as they stand when each is sent.
struct ProgressReporter {
  EventSink& events;
  std::string operation_id;
  uint64_t total = 0;
  uint64_t current = 0;
  OperationKind action = OperationKind::kCopy;

  // Counts one finished unit and sends in_progress naming it.
  void advance(const std::string& unit_name);
};

void emit_operation_progress(const ProgressReporter& reporter, OperationStatus status,
                             std::optional<std::string> current_file = std::nullopt,
                             std::optional<std::string> error = std::nullopt);

}  // namespace kendrivel::operations
