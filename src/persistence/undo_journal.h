// The undo journal of batch renames: one row per batch (its undo id, when it was written, and
// the batch's renames as a JSON array), of which only the ten newest are kept.
#pragma once

#include <string>
#include <string_view>

#include "persistence/store.h"

namespace kendrivel::persistence {

inline constexpr int kUndoRecordsKept = 10;

DbStatus insert_undo_record(const Database& db, std::string_view id, std::string_view data);
// Keeps the ten newest rows by their time of writing.
DbStatus prune_undo_records(const Database& db);
// The stored JSON; an unknown id is the no-row error.
DbResult<std::string> load_undo_record(const Database& db, std::string_view id);
DbStatus delete_undo_record(const Database& db, std::string_view id);

}  // namespace kendrivel::persistence
