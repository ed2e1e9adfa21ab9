// The undo journal of batch renames: one row per batch (its undo id, when it was written, and
// the batch's renames as a JSON array), of which only the ten newest are kept. A batch writes
// its row before its first rename and rewrites it as it goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "persistence/store.h"

namespace kendrivel::persistence {

inline constexpr int kUndoRecordsKept = 10;

Status insert_undo_record(const Database& db, std::string_view id, std::string_view data);
// The batch's renames as they stand; a missing id is kNotFound.
Status update_undo_record(const Database& db, std::string_view id, std::string_view data);
// Keeps the ten newest rows by their time of writing.
Status prune_undo_records(const Database& db);
// The stored JSON; an unknown id is the no-row error.
Result<std::string> load_undo_record(const Database& db, std::string_view id);
Status delete_undo_record(const Database& db, std::string_view id);

// insert_undo_record, and the id kept as the running batch's in the same transaction.
Status insert_running_undo_record(const Database& db, std::string_view id, std::string_view data);
// The undo id of the batch rename (or of the batch an undo reverses) that runs now, kept while
// it runs, so that a batch cut by a crash can be offered for undo at the next start.
Status set_running_batch_rename(const Database& db, std::string_view id);
Status clear_running_batch_rename(const Database& db);
// The id kept by a batch that never ended, forgotten as it is read; nullopt when none was kept.
Result<std::optional<std::string>> take_running_batch_rename(const Database& db);

}  // namespace kendrivel::persistence
