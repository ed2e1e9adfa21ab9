/*
 * Ties a catalogue record to the lifetime of an object: the constructor inserts it, the destructor
 * deletes it. The object must therefore be created before the first folder changes and live until
 * the last change is done. It keeps a reference to the database, which has to outlive it.
 */
#include "operations/operation_record.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "operations/path_text.h"

namespace kendrivel::operations {

OperationRecord::OperationRecord(const persistence::Database& db,
                                 std::vector<persistence::RecordedFolder> folders)
    : db_(db) {
  auto recorded = persistence::insert_operation_record(db, folders);
  if (recorded) {
    id_ = *recorded;
  } else {
    // id_ stays empty here, which later tells the destructor that there is nothing to clear.
    spdlog::warn("The operation runs without its record: {}", recorded.error().message());
  }
}

OperationRecord::~OperationRecord() {
  if (!id_) return;
  if (auto cleared = persistence::delete_operation_record(db_, *id_); !cleared) {
    // The next start-up reads the folders again, which costs time but changes nothing.
    spdlog::warn("Operation record {} not cleared: {}", *id_, cleared.error().message());
  }
}

persistence::RecordedFolder recorded_entries(const std::filesystem::path& folder) {
  // The path is stored with forward slashes. This differs from recorded_tree only in the scope,
  // kEntries instead of kTree.
  return {to_forward_slashes(folder.native()), persistence::RecordedScope::kEntries};
}

persistence::RecordedFolder recorded_tree(const std::filesystem::path& folder) {
  return {to_forward_slashes(folder.native()), persistence::RecordedScope::kTree};
}

}  // namespace kendrivel::operations
