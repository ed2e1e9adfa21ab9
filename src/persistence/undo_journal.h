// The undo journal of batch renames: one row per batch (its undo id, when it was written, and
// the batch's renames as a JSON array), of which only the ten newest are kept. A batch writes
// its row before its first rename and rewrites it as it goes.
#pragma once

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

}  // namespace kendrivel::persistence
