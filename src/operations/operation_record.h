// The record that a file operation is changing some folders, kept in the catalogue for as long
// as the operation runs (persistence/operation_records.h). When the process ends before the
// record is cleared, the next start-up brings those folders' catalogue rows back to the disk and
// removes the operation's staging folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "persistence/operation_records.h"
#include "persistence/store.h"

namespace kendrivel::operations {

class OperationRecord {
 public:
  // Writes the record before the work starts. When the catalogue refuses it the operation goes
  // on unrecorded (its own catalogue writes would fail the same way); the log says so.
  OperationRecord(const persistence::Database& db,
                  std::vector<persistence::RecordedFolder> folders);
  ~OperationRecord();
  OperationRecord(const OperationRecord&) = delete;
  OperationRecord& operator=(const OperationRecord&) = delete;

 private:
  const persistence::Database& db_;
  std::optional<int64_t> id_;
};

// A folder as the record names it.
persistence::RecordedFolder recorded_entries(const std::filesystem::path& folder);
persistence::RecordedFolder recorded_tree(const std::filesystem::path& folder);

}  // namespace kendrivel::operations
