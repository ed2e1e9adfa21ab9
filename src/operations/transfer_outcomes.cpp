/*
 * Turns what a copy or move ends with into one reply: the items processed, the clashes left open,
 * the failures and the ids of new rows. finish_file_transfer closes a loop over files: it settles
 * the open clashes first, which may turn them into further failures, and then picks the reply from
 * the failures and the processed count. It and cancelled_transfer emit the last progress event
 * just before they return; the other functions build a reply, a text or a verdict and emit
 * nothing. No state is kept between calls.
 */
#include "operations/transfer_outcomes.h"

#include <fmt/format.h>

#include "util/cancellation.h"

namespace kendrivel::operations {

namespace {

// Splits at either separator, so "cloud:/docs/a.txt" and "C:\docs\a.txt" both give "a.txt"; a path
// without one comes back whole, and a path ending in one gives an empty string.
std::string last_component_text(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

models::FileConflict folder_conflict_entry(const std::string& source_path,
                                           std::string_view destination_label,
                                           std::string_view folder_name, bool can_replace) {
  models::FileConflict conflict;
  conflict.source_path = source_path;
  conflict.destination_path = fmt::format("{}/{}", destination_label, folder_name);
  conflict.is_folder = true;
  conflict.can_replace = can_replace;
  return conflict;
}

}  // namespace

std::optional<models::OperationResult> settle_leftover_conflicts(
    std::vector<models::FileConflict>& conflicts, uint64_t processed,
    const std::string& operation_id, std::vector<models::FailedItem>& failed) {
  if (conflicts.empty()) return std::nullopt;
  // This reply has no count of arrived items, so it is given only when there are none to report.
  if (processed == 0) {
    return models::OperationResult{models::OperationResult::Conflicts{conflicts, operation_id}};
  }
  for (const auto& conflict : conflicts) {
    failed.push_back(
        {conflict.source_path,
         fmt::format("\"{}\" already exists at the destination and was left alone — retry to "
                     "resolve it",
                     last_component_text(conflict.destination_path))});
  }
  // Emptied because each clash now stands in `failed`; none is held in both lists.
  conflicts.clear();
  return std::nullopt;
}

models::OperationResult folder_conflict_reply(bool resolutions_given,
                                              const std::string& source_path,
                                              std::string_view destination_label,
                                              std::string_view folder_name,
                                              const std::string& operation_id, bool can_replace) {
  using R = models::OperationResult;
  if (!resolutions_given) {
    return {R::Error{fmt::format("Folder '{}' already exists at destination", folder_name)}};
  }
  return {R::Conflicts{
      {folder_conflict_entry(source_path, destination_label, folder_name, can_replace)},
      operation_id}};
}

models::OperationResult move_completion_result(uint64_t processed, const std::string& path,
                                               const std::optional<std::string>& removal_failure) {
  using R = models::OperationResult;
  if (!removal_failure) return {R::Success{processed, {}}};
  // The copy did arrive, so the item stays in the processed count and is listed with its reason as
  // well: processed 1 and one failed entry for a single file.
  return {R::PartialSuccess{
      processed,
      {{path, fmt::format("Copied to the destination, but the original could not be removed: {}",
                          *removal_failure)}},
      {}}};
}

models::OperationResult finish_file_transfer(const ProgressReporter& reporter,
                                             std::vector<models::FileConflict>& conflicts,
                                             uint64_t processed,
                                             std::vector<models::FailedItem> failed,
                                             std::vector<int64_t> new_file_ids) {
  using models::OperationResult;
  // Has to run before the checks below, as it may add to `failed`: 3 processed and 1 open clash go
  // on as 3 processed and 1 failure, which is a partial success.
  if (auto reply = settle_leftover_conflicts(conflicts, processed, reporter.operation_id, failed)) {
    emit_operation_progress(reporter, OperationStatus::kCancelled);
    return *reply;
  }
  // A loop that had nothing to do also ends here, as a success of 0.
  if (failed.empty()) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return {OperationResult::Success{processed, std::move(new_file_ids)}};
  }
  if (processed > 0) {
    emit_operation_progress(reporter, OperationStatus::kCompleted);
    return {OperationResult::PartialSuccess{processed, std::move(failed), std::move(new_file_ids)}};
  }
  std::string message =
      failed.size() == 1
          ? failed.front().error
          : fmt::format("Failed to {} {} files: {}",
                        reporter.action == models::OperationKind::kMove ? "move" : "copy",
                        failed.size(), failed.front().error);
  // Emitted before the reply is built, since moving `message` leaves its content unspecified.
  emit_operation_progress(reporter, OperationStatus::kFailed, std::nullopt, message);
  return {OperationResult::Error{std::move(message)}};
}

models::OperationResult cancelled_transfer(const ProgressReporter& reporter, uint64_t processed,
                                           std::vector<models::FailedItem> failed,
                                           std::vector<int64_t> new_file_ids) {
  emit_operation_progress(reporter, OperationStatus::kCancelled);
  return {models::OperationResult::Cancelled{processed, std::move(failed),
                                             std::move(new_file_ids)}};
}

// Both tests are needed: a kCancelled error while the current work is not cancelled counts as an
// ordinary failure of the item.
bool cut_by_cancel(const Error& error) {
  return error.code() == ErrorCode::kCancelled && current_work_cancelled();
}

models::OperationResult error_reply(std::string message) {
  return {models::OperationResult::Error{std::move(message)}};
}

const char* archive_refusal(models::OperationKind action) {
  return action == models::OperationKind::kMove ? "Cannot move files from archives"
                                                : "Cannot copy files from archives";
}

}  // namespace kendrivel::operations
