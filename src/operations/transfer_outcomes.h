// The replies a copy or move ends with, whatever its route: clashes left unanswered after a loop
// over items, a folder that clashes at its destination, and a move whose source stayed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/event_payloads.h"
#include "models/replies.h"
#include "operations/progress.h"
#include "util/result.h"

namespace kendrivel::operations {

// What the copy or move of one item did: transferred (with the id of the destination's row when
// one was written), or not (skipped, a conflict recorded for the user, or onto itself). A move
// whose copy arrived but whose source could not be removed is transferred, with the reason.
struct FileTransferOutcome {
  bool transferred = false;
  std::optional<int64_t> new_id;
  std::optional<std::string> source_kept;
};

// After a loop over items: no conflicts left gives nothing; conflicts and nothing processed give
// the conflicts reply; conflicts beside processed items become failures (the list is emptied).
std::optional<models::OperationResult> settle_leftover_conflicts(
    std::vector<models::FileConflict>& conflicts, uint64_t processed,
    const std::string& operation_id, std::vector<models::FailedItem>& failed);

// The conflicts reply when the caller was given answers at all, else the error reply.
models::OperationResult folder_conflict_reply(bool resolutions_given,
                                              const std::string& source_path,
                                              std::string_view destination_label,
                                              std::string_view folder_name,
                                              const std::string& operation_id, bool can_replace);

// Success, or partial success when the source could not be removed after its copy arrived.
models::OperationResult move_completion_result(uint64_t processed, const std::string& path,
                                               const std::optional<std::string>& removal_failure);

// The reply of a loop over files, and its last progress event: the conflicts left (cancelled),
// success, partial success, or when nothing was processed (failed) the one failure's text, and for
// several "Failed to move {n} files: {first}" ("copy" for a copy).
models::OperationResult finish_file_transfer(const ProgressReporter& reporter,
                                             std::vector<models::FileConflict>& conflicts,
                                             uint64_t processed,
                                             std::vector<models::FailedItem> failed,
                                             std::vector<int64_t> new_file_ids);

// The reply of a loop over items that the user cancelled part-way, and its last progress event,
// cancelled: how many items arrived before it stopped, what failed before then, the new rows.
models::OperationResult cancelled_transfer(const ProgressReporter& reporter, uint64_t processed,
                                           std::vector<models::FailedItem> failed,
                                           std::vector<int64_t> new_file_ids);

// Whether a failure is the cut of the operation's cancel rather than a fault of the item: such
// an item is not listed among the failures of the cancelled reply.
bool cut_by_cancel(const Error& error);

// The reply of a transfer that failed as a whole, with its message.
models::OperationResult error_reply(std::string message);

// "Cannot move files from archives" or "Cannot copy files from archives".
const char* archive_refusal(models::OperationKind action);

}  // namespace kendrivel::operations
