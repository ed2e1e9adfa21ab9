// Batch renames: each catalogued file of a list gets its own new name in its store, whatever kind
// of source holds it; the catalogue rows follow, failures are collected per file, and every
// batch that renamed something is journalled so it can be renamed back. The journal is written
// ahead of the renames, so that a batch cut short by a crash can be undone too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/replies.h"
#include "persistence/store.h"
#include "store/registry.h"
#include "util/clock.h"
#include "util/event_sink.h"
#include "util/json_read.h"

namespace kendrivel::operations {

struct RenameInstruction {
  int64_t file_id = 0;
  std::string new_name;
};

// One done rename, as the journal keeps it.
struct UndoEntry {
  int64_t file_id = 0;
  std::string old_name;
  std::string new_name;
  std::string old_path;
  std::string new_path;
};

void to_json(Json& json, const UndoEntry& entry);

// The undo journal's data: a JSON array of entries with exactly the keys fileId, oldName,
// newName, oldPath and newPath, none of them twice.
Result<std::vector<UndoEntry>> read_undo_entries(const std::string& data);

// Renames the files one after another, each in its store, each journalled before its rename.
// Every failure is reported inside the result; one that leaves a rename unjournalled ends the
// batch before that rename.
models::BatchRenameResult apply_renames(EventSink& events, const persistence::Database& db,
                                        const store::StoreRegistry& stores,
                                        const std::vector<RenameInstruction>& renames,
                                        const Clock& clock = system_clock());

// Gives the files of a journalled batch their old names back (itself journalled as a new
// batch), then drops the batch's record. A fully successful undo answers an empty undo id. A
// file whose row still has its old name may have been renamed in its store by a batch cut
// before its row followed: the store is asked under which name it holds it.
Result<models::BatchRenameResult> undo_batch_rename(EventSink& events,
                                                    const persistence::Database& db,
                                                    const store::StoreRegistry& stores,
                                                    const std::string& undo_id,
                                                    const Clock& clock = system_clock());

// A batch rename (or an undo of one) that a crash cut short: the undo id that gives its files
// their old names back, and how many files its journal names (those renamed, and at most one
// block more that may not have been).
struct CutBatchRename {
  std::string undo_id;
  size_t files = 0;
};

void to_json(Json& json, const CutBatchRename& cut);

// The batch rename that was running when the process ended, offered once: the next call answers
// nullopt. Nullopt too when the batch left no journal to undo.
Result<std::optional<CutBatchRename>> take_cut_batch_rename(const persistence::Database& db);

}  // namespace kendrivel::operations

namespace kendrivel {

template <>
struct JsonReader<operations::RenameInstruction> {
  static Result<operations::RenameInstruction> read(const Json& value);
};

}  // namespace kendrivel
