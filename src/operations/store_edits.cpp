/*
 * A rename takes two steps that the caller runs in order: rename_stored_file changes the entry in
 * its store and answers the new path, and write_renamed_row brings the row in line with it. The
 * second does not undo the first, so when the row fails the store already has the new name.
 * announce_cloud_accounts is separate and only reads the sources before it emits.
 */
#include "operations/store_edits.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "models/event_names.h"
#include "models/event_payloads.h"
#include "operations/path_text.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

// "/Docs/a.txt" renamed to "b.txt" gives "/Docs/b.txt"; "/a.txt" keeps an empty parent and gives
// "/b.txt". Trailing slashes go first, or the new name would land inside the entry instead of
// replacing its last part.
std::string renamed_path(std::string_view path, std::string_view new_name) {
  std::string forward = to_forward_slashes(path);
  while (forward.size() > 1 && forward.back() == '/') forward.pop_back();
  const size_t slash = forward.rfind('/');
  if (slash == std::string::npos) return fmt::format("/{}", new_name);
  return fmt::format("{}/{}", std::string_view(forward).substr(0, slash), new_name);
}

Result<std::string> rename_stored_file(const store::StoreRegistry& stores,
                                       const persistence::FileRecord& file,
                                       std::string_view new_name) {
  ASSIGN_OR_RETURN(const store::StoredFile stored, stores.for_file(file));
  if (auto renamed = stored.store->rename(stored.ref, new_name); !renamed) {
    switch (renamed.error().code()) {
      case ErrorCode::kAlreadyExists:
        return fail(ErrorCode::kAlreadyExists, "A file named '{}' already exists", new_name);
      case ErrorCode::kNotFound:
        return fail(ErrorCode::kNotFound, "File not found: {}", file.path);
      default:
        return std::unexpected(renamed.error());
    }
  }
  return renamed_path(file.path, new_name);
}

Status write_renamed_row(const persistence::Database& db, const persistence::FileRecord& file,
                         std::string_view new_name, std::string_view new_path) {
  // The name comes from the new path, so the row's name and path agree; new_name only steps in
  // when the path yields no last component.
  const std::string name = persistence::final_component(new_path).value_or(std::string(new_name));
  const auto extension = persistence::extension_of(name);
  const std::string parent = persistence::parent_path_of(new_path);
  // A remote id equal to the path has to change along with it, or the row would go on pointing at
  // the old place. A rename has no new size or time to give, hence the two nullopts.
  if (file.remote_id && *file.remote_id == file.path) {
    RETURN_IF_ERROR(persistence::update_network_file_row(db, file.id, name, extension, new_path,
                                                         parent, std::nullopt, std::nullopt));
    return {};
  }
  RETURN_IF_ERROR(persistence::rename_file_row(db, file.id, name, extension, new_path, parent));
  return {};
}

void announce_cloud_accounts(EventSink& events, const persistence::Database& db,
                             std::span<const int64_t> source_ids) {
  std::vector<std::string> accounts;
  for (int64_t source_id : source_ids) {
    auto cloud = persistence::get_cloud_source_info(db, source_id);
    // A source that cannot be read is passed over, and the rest are still announced.
    if (!cloud || !*cloud) continue;
    // Two sources on one account give a single event, at the place of the first.
    if (std::find(accounts.begin(), accounts.end(), (*cloud)->account_id) != accounts.end()) {
      continue;
    }
    accounts.push_back((*cloud)->account_id);
    events.emit(models::kCloudFilesChangedEvent,
                Json(models::CloudFilesChanged{(*cloud)->account_id}));
  }
}

}  // namespace kendrivel::operations
