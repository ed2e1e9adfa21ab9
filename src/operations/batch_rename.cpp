#include "operations/batch_rename.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "operations/local_files.h"
#include "operations/progress.h"
#include "operations/store_edits.h"
#include "persistence/files.h"
#include "persistence/undo_journal.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::BatchRenameResult;

// How many milliseconds past a taken undo id are tried before the journal write gives up.
constexpr int64_t kUndoIdAttempts = 1000;

// The journal is written ahead of the renames of a block of instructions, and a block grows up
// to this size: a kill leaves at most one block of entries whose rename may not have happened
// (each costs a look at its store when undone), while a large batch rewrites its record only
// every so many renames instead of once per rename.
constexpr size_t kLargestJournalBlock = 64;

// One instruction of a batch; an undo's instruction carries the entry it reverses.
struct RenameStep {
  RenameInstruction rename;
  const UndoEntry* reverses = nullptr;
};

// One instruction ready to run: its file, and the entry journalled before its rename.
struct PlannedRename {
  const RenameStep* step = nullptr;
  Result<persistence::FileRecord> file;
  UndoEntry entry;
};

Result<std::string> to_journal_text(const std::vector<UndoEntry>& entries) {
  try {
    return Json(entries).dump();
  } catch (const Json::exception& e) {
    return fail("JSON error: {}", e.what());
  }
}

// The batch's record in the journal: made with the first entries written ahead, rewritten as the
// batch goes, left holding exactly the renames that happened.
class BatchJournal {
 public:
  // `marks_running`: the batch keeps its own id as the running batch's (an undo keeps the id
  // of the batch it reverses instead).
  BatchJournal(const persistence::Database& db, int64_t started_at, bool marks_running)
      : db_(db),
        started_at_(started_at),
        marks_running_(marks_running),
        undo_id_(operation_id_at(started_at)) {}

  const std::string& undo_id() const { return undo_id_; }
  bool written() const { return written_; }

  // The record as `entries`: the renames done and those about to be tried.
  Status write(const std::vector<UndoEntry>& entries) {
    ASSIGN_OR_RETURN(const std::string data, to_journal_text(entries));
    if (written_) {
      RETURN_IF_ERROR(persistence::update_undo_record(db_, undo_id_, data),
                      "Failed to store undo record");
      return {};
    }
    // Another batch journalled in the same millisecond holds the clock's id, and undoing this
    // batch must not reverse that one: the id moves on to the next free millisecond.
    auto insert = [&] {
      return marks_running_ ? persistence::insert_running_undo_record(db_, undo_id_, data)
                            : persistence::insert_undo_record(db_, undo_id_, data);
    };
    auto inserted = insert();
    for (int64_t millis = started_at_ + 1;
         !inserted && inserted.error().code() == ErrorCode::kAlreadyExists &&
         millis <= started_at_ + kUndoIdAttempts;
         ++millis) {
      undo_id_ = operation_id_at(millis);
      inserted = insert();
    }
    if (!inserted) {
      return std::unexpected(inserted.error().context("Failed to store undo record"));
    }
    written_ = true;
    (void)persistence::prune_undo_records(db_);
    return {};
  }

  // The record once the batch has ended: a batch that renamed nothing keeps none.
  void finish(const std::vector<UndoEntry>& done) {
    if (!written_) return;
    const Status kept = done.empty() ? persistence::delete_undo_record(db_, undo_id_) : write(done);
    if (!kept) spdlog::error("Failed to store undo record: {}", kept.error().message());
    if (marks_running_) (void)persistence::clear_running_batch_rename(db_);
  }

 private:
  const persistence::Database& db_;
  int64_t started_at_;
  bool marks_running_;
  std::string undo_id_;
  bool written_ = false;
};

// The file as it would stand at `path`, to find it there in its store.
Result<store::StoredFile> stored_under(const store::StoreRegistry& stores,
                                       const persistence::FileRecord& file,
                                       const std::string& path) {
  persistence::FileRecord at = file;
  if (at.remote_id && *at.remote_id == at.path) at.remote_id = path;
  at.path = path;
  return stores.for_file(at);
}

bool hold_one_hash(const store::Entry& a, const store::Entry& b) {
  for (const auto& hash : a.hashes) {
    if (std::ranges::find(b.hashes, hash) != b.hashes.end()) return true;
  }
  return false;
}

// What an undo does with a file whose row and store may disagree: a batch cut between
// journalling a rename and writing the row leaves the row with the old name and the store with
// either; an undo cut the same way leaves the row with the new name and the store with either.
// The store says which; the row follows it. Answers whether this undo renamed the file.
Result<bool> settle_in_store(EventSink& events, const persistence::Database& db,
                             const store::StoreRegistry& stores,
                             const persistence::FileRecord& file, const UndoEntry& reversed) {
  // Each name is looked up by its path alone: a store finds an item of a known id wherever it
  // went, which would make the file seem to stand under both names.
  ASSIGN_OR_RETURN(const store::StoredFile at_old, stored_under(stores, file, reversed.old_path));
  ASSIGN_OR_RETURN(const auto old_entry, at_old.store->stat({at_old.ref.path}));
  ASSIGN_OR_RETURN(const store::StoredFile at_new, stored_under(stores, file, reversed.new_path));
  ASSIGN_OR_RETURN(const auto new_entry, at_new.store->stat({at_new.ref.path}));
  bool renamed = false;
  if (old_entry && new_entry) {
    // A store whose rename is a copy then a removal (S3) may have been cut between the two: the
    // copy under the new name goes when it holds the same content. Another file of the new name
    // stays, and one of the old name stays in the way of a file the row names by the new one.
    if (!at_new.store->capabilities().atomic_rename && old_entry->size == new_entry->size &&
        hold_one_hash(*old_entry, *new_entry)) {
      RETURN_IF_ERROR(at_new.store->remove(at_new.ref), "Rename failed");
    } else if (file.path == reversed.new_path) {
      return fail(ErrorCode::kAlreadyExists, "A file named '{}' already exists", reversed.old_name);
    }
  } else if (!old_entry) {
    if (!new_entry) return fail(ErrorCode::kNotFound, "File not found: {}", reversed.new_path);
    if (auto moved = at_new.store->rename(at_new.ref, reversed.old_name); !moved) {
      if (moved.error().code() == ErrorCode::kAlreadyExists) {
        return fail(ErrorCode::kAlreadyExists, "A file named '{}' already exists",
                    reversed.old_name);
      }
      return std::unexpected(moved.error());
    }
    renamed = true;
  }
  if (file.path != reversed.old_path) {
    if (auto updated = write_renamed_row(db, file, reversed.old_name, reversed.old_path);
        !updated) {
      return std::unexpected(updated.error().context("Failed to update database"));
    }
  }
  if (renamed) {
    const int64_t source[] = {file.source_id};
    announce_cloud_accounts(events, db, source);
  }
  return renamed;
}

// Runs one planned instruction; answers whether its file was renamed (an undo may find it has
// its old name already).
Result<bool> run_planned_rename(EventSink& events, const persistence::Database& db,
                                const store::StoreRegistry& stores, const PlannedRename& planned) {
  if (!planned.file) {
    return fail(planned.file.error().code(), "File not found: {}", planned.file.error().message());
  }
  const persistence::FileRecord& file = *planned.file;
  if (file.archive_id) return fail("Cannot rename files inside archives");
  const int64_t source[] = {file.source_id};
  const UndoEntry* reversed = planned.step->reverses;
  if (reversed && file.path == reversed->old_path) {
    return settle_in_store(events, db, stores, file, *reversed);
  }
  auto new_path = rename_stored_file(stores, file, planned.entry.new_name);
  if (!new_path && reversed && file.path == reversed->new_path &&
      (new_path.error().code() == ErrorCode::kNotFound ||
       new_path.error().code() == ErrorCode::kAlreadyExists)) {
    return settle_in_store(events, db, stores, file, *reversed);
  }
  if (!new_path) return std::unexpected(new_path.error());
  if (auto updated = write_renamed_row(db, file, planned.entry.new_name, *new_path); !updated) {
    return std::unexpected(updated.error().context("Failed to update database"));
  }
  announce_cloud_accounts(events, db, source);
  return true;
}

// The entry a planned instruction journals: from the file's row, or, for an undo whose batch
// was cut before the row followed its rename, from the entry it reverses.
UndoEntry journal_entry_for(const RenameStep& step, const persistence::FileRecord& file) {
  const UndoEntry* reversed = step.reverses;
  if (reversed && file.path == reversed->old_path) {
    return {file.id, reversed->new_name, reversed->old_name, reversed->new_path,
            reversed->old_path};
  }
  return {file.id, file.name, step.rename.new_name, file.path,
          renamed_path(file.path, step.rename.new_name)};
}

BatchRenameResult run_renames(EventSink& events, const persistence::Database& db,
                              const store::StoreRegistry& stores,
                              const std::vector<RenameStep>& steps, const Clock& clock) {
  if (steps.empty()) return {BatchRenameResult::Success{0, ""}};
  for (const auto& step : steps) {
    if (auto valid = validate_file_name(step.rename.new_name); !valid) {
      return {BatchRenameResult::Error{
          fmt::format("Invalid name '{}': {}", step.rename.new_name, valid.error().message())}};
    }
  }
  BatchJournal journal(db, std::max<int64_t>(clock.now_unix_millis(), 0),
                       /*marks_running=*/steps.front().reverses == nullptr);
  std::vector<UndoEntry> done;
  std::vector<models::RenameFailure> failed;
  size_t processed = 0;
  size_t block_size = 1;
  for (size_t next = 0; next < steps.size();
       block_size = std::min(block_size * 2, kLargestJournalBlock)) {
    // A file named twice in one block would be planned from its row before the first rename.
    std::vector<PlannedRename> block;
    std::set<int64_t> in_block;
    while (next < steps.size() && block.size() < block_size &&
           in_block.insert(steps[next].rename.file_id).second) {
      const RenameStep& step = steps[next++];
      PlannedRename planned{&step, persistence::get_file_by_id(db, step.rename.file_id), {}};
      if (planned.file) planned.entry = journal_entry_for(step, *planned.file);
      block.push_back(std::move(planned));
    }
    std::vector<UndoEntry> ahead = done;
    for (const PlannedRename& planned : block) {
      if (planned.file && !planned.file->archive_id) ahead.push_back(planned.entry);
    }
    if (ahead.size() > done.size()) {
      if (auto written = journal.write(ahead); !written) {
        // A rename that could not be journalled could not be undone: none is tried.
        for (size_t rest = next - block.size(); rest < steps.size(); ++rest) {
          failed.push_back({steps[rest].rename.file_id, written.error().message()});
        }
        break;
      }
    }
    for (const PlannedRename& planned : block) {
      auto renamed = run_planned_rename(events, db, stores, planned);
      if (!renamed) {
        failed.push_back({planned.step->rename.file_id, renamed.error().message()});
        continue;
      }
      ++processed;
      if (*renamed) done.push_back(planned.entry);
    }
  }
  journal.finish(done);
  if (processed == 0) {
    return {BatchRenameResult::Error{fmt::format("All {} renames failed. First error: {}",
                                                 failed.size(), failed.front().error)}};
  }
  const std::string undo_id = done.empty() ? "" : journal.undo_id();
  if (failed.empty()) return {BatchRenameResult::Success{processed, undo_id}};
  return {BatchRenameResult::PartialSuccess{processed, std::move(failed), undo_id}};
}

// Parse callback that notes a key repeated within one object.
struct DuplicateKeys {
  std::vector<std::set<std::string>> open;
  bool found = false;

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == Json::parse_event_t::key && !open.empty() &&
        !open.back().insert(parsed.get<std::string>()).second) {
      found = true;
    }
    return true;
  }
};

}  // namespace

void to_json(Json& json, const UndoEntry& entry) {
  json = Json{{"fileId", entry.file_id},
              {"oldName", entry.old_name},
              {"newName", entry.new_name},
              {"oldPath", entry.old_path},
              {"newPath", entry.new_path}};
}

Result<std::vector<UndoEntry>> read_undo_entries(const std::string& data) {
  DuplicateKeys duplicates;
  Json parsed;
  try {
    parsed = Json::parse(data, std::ref(duplicates));
  } catch (const Json::exception& e) {
    return fail("{}", e.what());
  }
  if (duplicates.found) return fail("duplicate field in an undo entry");
  if (!parsed.is_array()) return std::unexpected(invalid_type(parsed, "a sequence"));
  std::vector<UndoEntry> entries;
  for (const auto& element : parsed) {
    UndoEntry entry;
    RecordReader reader("struct UndoEntry");
    reader.required("fileId", entry.file_id)
        .required("oldName", entry.old_name)
        .required("newName", entry.new_name)
        .required("oldPath", entry.old_path)
        .required("newPath", entry.new_path);
    if (auto read = reader.read(element); !read) return std::unexpected(read.error());
    entries.push_back(std::move(entry));
  }
  return entries;
}

BatchRenameResult apply_renames(EventSink& events, const persistence::Database& db,
                                const store::StoreRegistry& stores,
                                const std::vector<RenameInstruction>& renames, const Clock& clock) {
  std::vector<RenameStep> steps;
  steps.reserve(renames.size());
  for (const auto& rename : renames) steps.push_back({rename});
  return run_renames(events, db, stores, steps, clock);
}

Result<BatchRenameResult> undo_batch_rename(EventSink& events, const persistence::Database& db,
                                            const store::StoreRegistry& stores,
                                            const std::string& undo_id, const Clock& clock) {
  auto data = persistence::load_undo_record(db, undo_id);
  if (!data) return fail(data.error().code(), "Undo record not found: {}", data.error().message());
  auto entries = read_undo_entries(*data);
  if (!entries) return std::unexpected(entries.error().context("Invalid undo data"));
  std::vector<RenameStep> reverse;
  reverse.reserve(entries->size());
  for (const auto& entry : *entries) reverse.push_back({{entry.file_id, entry.old_name}, &entry});
  // An undo cut short is finished by undoing the same batch again.
  (void)persistence::set_running_batch_rename(db, undo_id);
  auto result = run_renames(events, db, stores, reverse, clock);
  (void)persistence::delete_undo_record(db, undo_id);
  (void)persistence::clear_running_batch_rename(db);
  if (auto* success = std::get_if<BatchRenameResult::Success>(&result.value)) {
    success->undo_id.clear();
  }
  return result;
}

void to_json(Json& json, const CutBatchRename& cut) {
  json = Json{{"undoId", cut.undo_id}, {"files", cut.files}};
}

Result<std::optional<CutBatchRename>> take_cut_batch_rename(const persistence::Database& db) {
  ASSIGN_OR_RETURN(const auto running, persistence::take_running_batch_rename(db));
  if (!running) return std::nullopt;
  auto data = persistence::load_undo_record(db, *running);
  if (!data) return std::nullopt;
  auto entries = read_undo_entries(*data);
  if (!entries || entries->empty()) return std::nullopt;
  return CutBatchRename{*running, entries->size()};
}

}  // namespace kendrivel::operations

namespace kendrivel {

Result<operations::RenameInstruction> JsonReader<operations::RenameInstruction>::read(
    const Json& value) {
  operations::RenameInstruction instruction;
  RecordReader reader("struct RenameInstruction");
  reader.required("fileId", instruction.file_id).required("newName", instruction.new_name);
  if (auto read = reader.read(value); !read) return std::unexpected(read.error());
  return instruction;
}

}  // namespace kendrivel
