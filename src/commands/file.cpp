#include "commands/file.h"

#include "sources/file_changes.h"

namespace kendrivel::commands {
namespace {

// Ids above the signed range name no source; as a negative id they match no row either.
int64_t source_id_of(uint64_t id) { return static_cast<int64_t>(id); }

}  // namespace

void cancel_reads(std::string_view group, uint64_t below_gen, const persistence::Database& db) {
  db.interrupt_reads(group, below_gen);
}

Result<std::vector<persistence::FileEntry>> get_files(
    uint64_t source_id, uint64_t limit, uint64_t offset, std::optional<models::SortColumn> sort_by,
    std::optional<models::SortDirection> sort_dir, std::optional<bool> show_hidden,
    persistence::CancelTag cancel, const persistence::Database& db) {
  return persistence::read_files_page(db,
                                      {.source_id = source_id_of(source_id),
                                       .limit = limit,
                                       .offset = offset,
                                       .sort = sort_by.value_or(models::SortColumn::kName),
                                       .direction = sort_dir.value_or(models::SortDirection::kAsc),
                                       .show_hidden = show_hidden.value_or(false)},
                                      cancel);
}

Result<int64_t> get_file_count(uint64_t source_id, std::optional<bool> show_hidden,
                               persistence::CancelTag cancel, const persistence::Database& db) {
  return persistence::count_source_files(db, source_id_of(source_id), show_hidden.value_or(false),
                                         cancel);
}

Result<std::map<std::string, persistence::FolderSize>> get_folder_sizes(
    uint64_t source_id, const std::vector<std::string>& folder_paths, persistence::CancelTag cancel,
    const persistence::Database& db) {
  return persistence::read_folder_sizes(db, source_id_of(source_id), folder_paths, cancel);
}

Result<std::vector<std::string>> get_extensions(const persistence::Database& db) {
  return persistence::load_extension_list(db);
}

Result<persistence::FolderContents> get_folder_contents(
    uint64_t source_id, std::string folder_path, std::optional<models::SortColumn> sort_by,
    std::optional<models::SortDirection> sort_dir, std::optional<bool> show_hidden,
    const std::optional<models::FilterCriteria>& filters, persistence::CancelTag cancel,
    const persistence::Database& db) {
  return persistence::query_folder_contents(
      db,
      {.source_id = source_id_of(source_id),
       .folder = std::move(folder_path),
       .sort = sort_by.value_or(models::SortColumn::kName),
       .direction = sort_dir.value_or(models::SortDirection::kAsc),
       .show_hidden = show_hidden.value_or(false)},
      filters, cancel);
}

Result<models::FileChangeSummary> batch_sync_file_changes(
    uint64_t source_id, const std::vector<models::FileChangeInput>& changes,
    const persistence::Database& db, EventSink& events) {
  return sources::batch_sync_file_changes(db, events, source_id_of(source_id), changes);
}

Status sync_file_change(uint64_t source_id, std::string_view path, std::string_view change_type,
                        const persistence::Database& db, EventSink& events) {
  return sources::sync_file_change(db, events, source_id_of(source_id), path, change_type);
}

}  // namespace kendrivel::commands
