// The steps that the commands changing local files share around their per-item work: the
// sources whose counts they announce once the file-operation lock is released, the catalogue
// rows of what a copy or move wrote, the reply for clashes left unanswered, and where a folder
// copied or moved into a local folder goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/destination.h"
#include "models/interface_enums.h"
#include "models/replies.h"
#include "operations/lock.h"
#include "persistence/store.h"
#include "indexer/source_counts.h"
#include "util/event_sink.h"

namespace kendrivel::commands {

// The source ids of the files, then of the local sources holding the paths; each once, in
// first-seen order. Ids and paths that match nothing are skipped.
std::vector<int64_t> collect_affected_sources(const persistence::Database& db,
                                              std::span<const int64_t> file_ids,
                                              std::span<const std::string> paths);

// The catalogue source of a destination, when there is one.
std::optional<int64_t> destination_source_id(const persistence::Database& db,
                                             const models::Destination& destination);

// Runs the body while holding the file-operation lock, then announces the file count of every
// affected source, whatever the body's outcome.
template <typename Body>
auto run_locked(const operations::LockManager& lock, EventSink& events,
                const persistence::Database& db, const std::vector<int64_t>& affected,
                Body&& body) {
  auto outcome = [&] {
    auto permit = lock.acquire();
    return body();
  }();
  for (int64_t source_id : affected) indexer::emit_source_count(events, db, source_id);
  return outcome;
}

// After a loop over items: no conflicts left gives nothing; conflicts and nothing processed give
// the conflicts reply; conflicts beside processed items become failures (the list is emptied).
std::optional<models::OperationResult> settle_leftover_conflicts(
    std::vector<models::FileConflict>& conflicts, uint64_t processed,
    const std::string& operation_id, std::vector<models::FailedItem>& failed);

models::FileConflict folder_conflict_entry(const std::string& source_path,
                                           std::string_view destination_label,
                                           std::string_view folder_name, bool can_replace);
// The conflicts reply when the caller was given answers at all, else the error reply.
models::OperationResult folder_conflict_reply(bool resolutions_given,
                                              const std::string& source_path,
                                              std::string_view destination_label,
                                              std::string_view folder_name,
                                              const std::string& operation_id, bool can_replace);

// Where a folder copied or moved to `target` goes, by the user's answer for it.
struct LocalFolderTarget {
  struct New {
    std::filesystem::path path;
  };
  struct Merge {
    std::filesystem::path path;
  };
  struct Skip {};
  struct Conflict {};
  std::variant<New, Merge, Skip, Conflict> value;
};
LocalFolderTarget plan_local_folder_target(const std::filesystem::path& target,
                                           std::optional<models::ConflictResolution> resolution);

// Success, or partial success when the source could not be removed after its copy arrived.
models::OperationResult move_completion_result(uint64_t processed, const std::string& path,
                                               const std::optional<std::string>& removal_failure);

// The catalogue row of a file a copy or move has just written, when a local source holds it.
void insert_copied_file_to_db(const persistence::Database& db, const std::filesystem::path& path);

// The entry's catalogue row follows it from `from` to `to`, keeping its id and with it its tags
// and labels. When no local source holds the new place, the row is removed instead.
void follow_moved_file(const persistence::Database& db, int64_t file_id, int64_t source_id,
                       const std::filesystem::path& to);

// The last component of a path as text; the whole path when it has none.
std::string entry_name(const std::filesystem::path& path);

// Every "\" turned into "/".
std::string to_forward_slashes(std::string_view path);

}  // namespace kendrivel::commands
