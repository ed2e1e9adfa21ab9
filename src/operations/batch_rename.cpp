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

// One instruction: the entry it journals, or its failure.
Result<UndoEntry> rename_one(EventSink& events, const persistence::Database& db,
                             const store::StoreRegistry& stores, const RenameInstruction& rename) {
  auto file = persistence::get_file_by_id(db, rename.file_id);
  if (!file) return fail(file.error().code(), "File not found: {}", file.error().message());
  if (file->archive_id) return fail("Cannot rename files inside archives");
  UndoEntry entry{file->id, file->name, rename.new_name, file->path, ""};
  ASSIGN_OR_RETURN(entry.new_path, rename_stored_file(stores, *file, rename.new_name));
  if (auto updated = write_renamed_row(db, *file, rename.new_name, entry.new_path); !updated) {
    return std::unexpected(updated.error().context("Failed to update database"));
  }
  const int64_t source[] = {file->source_id};
  announce_cloud_accounts(events, db, source);
  return entry;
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

Status store_undo_record(const persistence::Database& db, const std::string& undo_id,
                         const std::vector<UndoEntry>& entries) {
  std::string data;
  try {
    data = Json(entries).dump();
  } catch (const Json::exception& e) {
    return fail("JSON error: {}", e.what());
  }
  if (auto inserted = persistence::insert_undo_record(db, undo_id, data); !inserted) {
    return std::unexpected(inserted.error().context("Failed to store undo record"));
  }
  (void)persistence::prune_undo_records(db);
  return {};
}

BatchRenameResult apply_renames(EventSink& events, const persistence::Database& db,
                                const store::StoreRegistry& stores,
                                const std::vector<RenameInstruction>& renames, const Clock& clock) {
  if (renames.empty()) return {BatchRenameResult::Success{0, ""}};
  for (const auto& rename : renames) {
    if (auto valid = validate_file_name(rename.new_name); !valid) {
      return {BatchRenameResult::Error{
          fmt::format("Invalid name '{}': {}", rename.new_name, valid.error().message())}};
    }
  }
  const int64_t started_at = std::max<int64_t>(clock.now_unix_millis(), 0);
  std::string undo_id = operation_id_at(started_at);
  std::vector<UndoEntry> done;
  std::vector<models::RenameFailure> failed;
  for (const auto& rename : renames) {
    auto entry = rename_one(events, db, stores, rename);
    if (entry) {
      done.push_back(std::move(*entry));
    } else {
      failed.push_back({rename.file_id, entry.error().message()});
    }
  }
  if (done.empty()) {
    return {BatchRenameResult::Error{fmt::format("All {} renames failed. First error: {}",
                                                 failed.size(), failed.front().error)}};
  }
  // Another batch journalled in the same millisecond holds the clock's id, and undoing this
  // batch must not reverse that one: the id moves on to the next free millisecond.
  auto stored = store_undo_record(db, undo_id, done);
  for (int64_t millis = started_at + 1;
       !stored && stored.error().code() == ErrorCode::kAlreadyExists &&
       millis <= started_at + kUndoIdAttempts;
       ++millis) {
    undo_id = operation_id_at(millis);
    stored = store_undo_record(db, undo_id, done);
  }
  if (!stored) spdlog::error("Failed to store undo record: {}", stored.error().message());
  if (failed.empty()) return {BatchRenameResult::Success{done.size(), undo_id}};
  return {BatchRenameResult::PartialSuccess{done.size(), std::move(failed), undo_id}};
}

Result<BatchRenameResult> undo_batch_rename(EventSink& events, const persistence::Database& db,
                                            const store::StoreRegistry& stores,
                                            const std::string& undo_id,
                                            const Clock& clock) {
  auto data = persistence::load_undo_record(db, undo_id);
  if (!data) return fail(data.error().code(), "Undo record not found: {}", data.error().message());
  auto entries = read_undo_entries(*data);
  if (!entries) return std::unexpected(entries.error().context("Invalid undo data"));
  std::vector<RenameInstruction> reverse;
  for (const auto& entry : *entries) reverse.push_back({entry.file_id, entry.old_name});
  auto result = apply_renames(events, db, stores, reverse, clock);
  (void)persistence::delete_undo_record(db, undo_id);
  if (auto* success = std::get_if<BatchRenameResult::Success>(&result.value)) {
    success->undo_id.clear();
  }
  return result;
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
