/*
 * Builds operation ids from the clock and sends a reporter's counters out as progress events, each
 * a snapshot of the counters at that moment.
 */
#include "operations/progress.h"

#include <utility>

#include <fmt/format.h>

#include "models/event_names.h"

namespace kendrivel::operations {
std::string new_operation_id(const Clock& clock) {
  return operation_id_at(clock.now_unix_millis());
}

std::string operation_id_at(int64_t unix_millis) {
  // 1500 gives "op_1500", -7 gives "op_0".
  return fmt::format("op_{}", unix_millis > 0 ? unix_millis : 0);
}

void ProgressReporter::advance(const std::string& unit_name) {
  // Counted before the event is built, so the first of 3 units is sent as 1 of 3.
  ++current;
  emit_operation_progress(*this, OperationStatus::kInProgress, unit_name);
}

void emit_operation_progress(const ProgressReporter& reporter, OperationStatus status,
                             std::optional<std::string> current_file,
                             std::optional<std::string> error) {
  models::OperationProgress progress{
      reporter.operation_id, reporter.action,         status,          reporter.current,
      reporter.total,        std::move(current_file), std::move(error)};
  reporter.events.emit(models::kFileOperationProgressEvent, Json(progress));
}

}  // namespace kendrivel::operations
