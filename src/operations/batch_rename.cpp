#include "operations/batch_rename.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "operations/cloud_files.h"
#include "operations/local_files.h"
#include "operations/progress.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/sources.h"
#include "persistence/undo_journal.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::BatchRenameResult;

constexpr const char* kTemporaryPrefix = ".kendrivel-rename-";
// How many milliseconds past a taken undo id are tried before the journal write gives up.
constexpr int64_t kUndoIdAttempts = 1000;

// Equal once A to Z are folded, same length, not identical.
bool ascii_case_change(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a == b) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The catalogue path with its last component replaced by the name.
std::string sibling_path(std::string path, const std::string& name) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

// Through a temporary sibling, so that a case change also works where the volume ignores case.
// Neither step replaces an entry that is already there.
Status rename_case_only(const persistence::FileRecord& file, const fs::path& target) {
  const fs::path source(file.path);
  const fs::path temporary = source.parent_path() / (kTemporaryPrefix + std::to_string(file.id));
  RETURN_IF_ERROR(platform::rename_no_replace(source, temporary), "Rename failed (step 1)");
  if (auto second = platform::rename_no_replace(temporary, target); !second) {
    (void)platform::rename_no_replace(temporary, source);
    return std::unexpected(second.error().context("Rename failed (step 2)"));
  }
  return {};
}

Status rename_local(const persistence::FileRecord& file, const std::string& new_name,
                    const std::string& new_path) {
  if (!platform::entry_exists(file.path)) {
    return fail(ErrorCode::kNotFound, "File not found: {}", file.path);
  }
  if (ascii_case_change(new_name, file.name)) return rename_case_only(file, new_path);
  if (platform::entry_exists(new_path)) {
    return fail(ErrorCode::kAlreadyExists, "A file named '{}' already exists", new_name);
  }
  RETURN_IF_ERROR(rename_local_entry(file.path, new_name), "Rename failed");
  return {};
}

Status rename_cloud(EventSink& events, const persistence::Database& db, const RemoteFiles* remote,
                    const persistence::FileRecord& file, const std::string& new_name) {
  auto source = persistence::query_cloud_source_info(db, file.source_id);
  if (!source) {
    if (source.error().code() == ErrorCode::kNotFound) {
      return fail(ErrorCode::kNotFound, "Cloud source not found");
    }
    return std::unexpected(source.error().context("Failed to get cloud source info"));
  }
  if (remote == nullptr) return fail("Cloud rename failed: no cloud access");
  if (auto renamed = remote->rename_cloud_item(
          source->account_id, cloud_file_ref(file, source->provider), new_name, source->provider);
      !renamed) {
    return std::unexpected(renamed.error().context("Cloud rename failed"));
  }
  events.emit(models::kCloudFilesChangedEvent, Json(models::CloudFilesChanged{source->account_id}));
  return {};
}

// One instruction: the entry it journals, or its failure.
Result<UndoEntry> rename_one(EventSink& events, const persistence::Database& db,
                             const RemoteFiles* remote, const RenameInstruction& rename) {
  auto file = persistence::get_file_by_id(db, rename.file_id);
  if (!file) return fail(file.error().code(), "File not found: {}", file.error().message());
  if (file->archive_id) return fail("Cannot rename files inside archives");
  ASSIGN_OR_RETURN(const bool network, persistence::is_network_source(db, file->source_id));
  UndoEntry entry{file->id, file->name, rename.new_name, file->path, ""};
  if (network) {
    if (remote == nullptr) return fail("Network sources are not available");
    auto renamed = remote->rename_network_file(*file, rename.new_name);
    switch (renamed.outcome) {
      case NetworkRename::Outcome::kRenamed:
        entry.new_path = renamed.path_or_error;
        return entry;
      case NetworkRename::Outcome::kAlreadyExists:
        return fail(ErrorCode::kAlreadyExists, "A file named '{}' already exists: {}",
                    rename.new_name, renamed.path_or_error);
      case NetworkRename::Outcome::kFailed:
        return fail("{}", renamed.path_or_error);
    }
  }
  entry.new_path = sibling_path(file->path, rename.new_name);
  auto renamed = file->remote_id ? rename_cloud(events, db, remote, *file, rename.new_name)
                                 : rename_local(*file, rename.new_name, entry.new_path);
  if (!renamed) return std::unexpected(renamed.error());
  auto updated = persistence::rename_file_row(
      db, file->id, rename.new_name, persistence::extension_of(rename.new_name), entry.new_path,
      persistence::parent_path_of(entry.new_path));
  if (!updated) return std::unexpected(updated.error().context("Failed to update database"));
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
                                const RemoteFiles* remote,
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
    auto entry = rename_one(events, db, remote, rename);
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
                                            const RemoteFiles* remote, const std::string& undo_id,
                                            const Clock& clock) {
  auto data = persistence::load_undo_record(db, undo_id);
  if (!data) return fail(data.error().code(), "Undo record not found: {}", data.error().message());
  auto entries = read_undo_entries(*data);
  if (!entries) return std::unexpected(entries.error().context("Invalid undo data"));
  std::vector<RenameInstruction> reverse;
  for (const auto& entry : *entries) reverse.push_back({entry.file_id, entry.old_name});
  auto result = apply_renames(events, db, remote, reverse, clock);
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
