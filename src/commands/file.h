// Commands of browsing and file queries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/file_changes.h"
#include "models/interface_enums.h"
#include "models/replies.h"
#include "network/registry.h"
#include "persistence/browsing.h"
#include "persistence/folder_contents.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

// Stops the running reads of the group whose generation is below `below_gen`; a stopped read
// answers "READ_CANCELLED". Cannot fail.
void cancel_reads(std::string_view group, uint64_t below_gen, const persistence::Database& db);

Result<std::vector<persistence::FileEntry>> get_files(
    uint64_t source_id, uint64_t limit, uint64_t offset, std::optional<models::SortColumn> sort_by,
    std::optional<models::SortDirection> sort_dir, std::optional<bool> show_hidden,
    persistence::CancelTag cancel, const persistence::Database& db);
Result<int64_t> get_file_count(uint64_t source_id, std::optional<bool> show_hidden,
                               persistence::CancelTag cancel, const persistence::Database& db);
Result<std::map<std::string, persistence::FolderSize>> get_folder_sizes(
    uint64_t source_id, const std::vector<std::string>& folder_paths, persistence::CancelTag cancel,
    const persistence::Database& db);
Result<std::vector<std::string>> get_extensions(const persistence::Database& db);
// The level's reply, its files and bundles written as JSON text (`written_json`).
Result<Json> get_folder_contents(
    uint64_t source_id, std::string folder_path, std::optional<models::SortColumn> sort_by,
    std::optional<models::SortDirection> sort_dir, std::optional<bool> show_hidden,
    const std::optional<models::FilterCriteria>& filters, std::optional<uint64_t> limit,
    persistence::CancelTag cancel, const persistence::Database& db);

Result<models::FileChangeSummary> batch_sync_file_changes(
    uint64_t source_id, const std::vector<models::FileChangeInput>& changes,
    const persistence::Database& db, EventSink& events);
Status sync_file_change(uint64_t source_id, std::string_view path, std::string_view change_type,
                        const persistence::Database& db, EventSink& events);

Result<std::vector<persistence::FileEntry>> get_archive_contents(
    uint64_t archive_id, const persistence::Database& db,
    const network::ConnectorRegistry& registry, EventSink& events);
Result<models::ExtractArchiveResult> extract_archive(uint64_t archive_id,
                                                     const persistence::Database& db,
                                                     const network::ConnectorRegistry& registry,
                                                     EventSink& events);

// An indexed item made a local file (extracted or downloaded first), then launched with the
// default application of its type, or answered as a path to share.
Result<models::OpenFileResult> open_file(std::string path, std::optional<uint64_t> archive_id,
                                         std::optional<std::string> archive_path,
                                         std::optional<std::string> remote_id,
                                         std::optional<int64_t> source_id,
                                         const persistence::Database& db,
                                         const network::ConnectorRegistry& registry);
Result<models::SharePathResult> resolve_share_path(std::string path,
                                                   std::optional<uint64_t> archive_id,
                                                   std::optional<std::string> archive_path,
                                                   std::optional<std::string> remote_id,
                                                   std::optional<int64_t> source_id,
                                                   const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry);
// "File not found: <path>" before anything starts when the path cannot be read.
Status reveal_in_file_manager(const std::string& path);

}  // namespace kendrivel::commands
