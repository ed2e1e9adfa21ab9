/*
 * Bodies of the file commands: paged listings, counts, folder contents, archive browsing, change
 * sync, and opening, sharing or revealing a path. They hold no state of their own; the database,
 * connector registry and event sink come in as parameters, and the work is passed on to the
 * persistence, sources and platform layers. What is done here is shaping: unsigned ids become
 * signed, absent options get defaults, and outcomes become reply types. Opening and sharing take
 * the same path through prepare and unavailable_reply, and part only once a local file is ready.
 */
#include "commands/file.h"

#include <algorithm>
#include <limits>

#include <sys/stat.h>

#include "platform/file_manager.h"
#include "platform/opener.h"
#include "sources/archive_browsing.h"
#include "sources/file_changes.h"
#include "sources/local_copies.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {
namespace {

// Ids above the signed range name no row; as a negative id they match none either.
int64_t source_id_of(uint64_t id) { return static_cast<int64_t>(id); }

// A limit above what a signed count holds lists everything, as no limit does.
std::optional<int64_t> limit_of(std::optional<uint64_t> limit) {
  // No limit must stay nullopt and not become 0, since the two are different values to the query.
  if (!limit) return std::nullopt;
  // The clamp comes before the cast so that a huge limit cannot turn negative:
  // 18446744073709551615 becomes 9223372036854775807, while 500 stays 500.
  return static_cast<int64_t>(std::min<uint64_t>(*limit, std::numeric_limits<int64_t>::max()));
}

using sources::LocalFileOutcome;

// Shared first step of open_file and resolve_share_path, so both settle on a local file by the
// same rules. An error in the Result is separate from an outcome such as FileNotFound: the callers
// return the first as a failed command and turn the second into a normal reply.
Result<LocalFileOutcome> prepare(std::string path, std::optional<uint64_t> archive_id,
                                 std::optional<std::string> archive_path,
                                 std::optional<std::string> remote_id,
                                 std::optional<int64_t> source_id,
                                 const persistence::Database& db,
                                 const network::ConnectorRegistry& registry) {
  // Only the archive id needs converting, as it arrives unsigned; source_id is already signed and
  // goes through unchanged. An absent archive id stays nullopt and does not become row 0.
  std::optional<int64_t> archive;
  if (archive_id) archive = source_id_of(*archive_id);
  return sources::prepare_local_file(db, registry,
                                     {std::move(path), archive, std::move(archive_path),
                                      std::move(remote_id), source_id});
}

// The outcomes other than Ready as the open and share replies both write them.
template <typename Reply>
std::optional<Reply> unavailable_reply(const LocalFileOutcome& outcome) {
  using O = LocalFileOutcome;
  // Each branch copies its fields out of the outcome, so the reply does not depend on the
  // outcome's lifetime. Reply must have nested types FileNotFound, ArchiveNotFound,
  // ExtractionFailed and Error that can be built from these fields.
  if (const auto* v = std::get_if<O::FileNotFound>(&outcome.value)) {
    return Reply{typename Reply::FileNotFound{v->path}};
  }
  if (const auto* v = std::get_if<O::ArchiveNotFound>(&outcome.value)) {
    return Reply{typename Reply::ArchiveNotFound{v->archive_path}};
  }
  if (const auto* v = std::get_if<O::ExtractionFailed>(&outcome.value)) {
    return Reply{typename Reply::ExtractionFailed{v->archive_path, v->error}};
  }
  // The one case whose name changes: a failed download is given as the reply's general Error, with
  // only its message.
  if (const auto* v = std::get_if<O::DownloadFailed>(&outcome.value)) {
    return Reply{typename Reply::Error{v->message}};
  }
  // Callers take nullopt to mean Ready and call std::get for it without another check. A new
  // alternative in LocalFileOutcome therefore needs a branch above, or that std::get throws
  // std::bad_variant_access.
  return std::nullopt;
}

}  // namespace

// Returns nothing, so the caller does not learn whether a read was actually interrupted.
void cancel_reads(std::string_view group, uint64_t below_gen, const persistence::Database& db) {
  db.interrupt_reads(group, below_gen);
}

Result<std::vector<persistence::FileEntry>> get_files(
    uint64_t source_id, uint64_t limit, uint64_t offset, std::optional<models::SortColumn> sort_by,
    std::optional<models::SortDirection> sort_dir, std::optional<bool> show_hidden,
    persistence::CancelTag cancel, const persistence::Database& db) {
  // Without options the page is sorted by name, ascending, with hidden files left out. The limit
  // and offset are handed on as unsigned values and do not go through limit_of.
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
  // The default for show_hidden has to match the one in get_files, or the total would not agree
  // with the pages listed.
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

// Runs the query, then builds the reply object by hand from its parts. A failure in the query or
// in writing either list returns at once, so a half-filled reply is never sent.
Result<Json> get_folder_contents(
    uint64_t source_id, std::string folder_path, std::optional<models::SortColumn> sort_by,
    std::optional<models::SortDirection> sort_dir, std::optional<bool> show_hidden,
    const std::optional<models::FilterCriteria>& filters, std::optional<uint64_t> limit,
    persistence::CancelTag cancel, const persistence::Database& db) {
  // Same sort and hidden-file defaults as get_files, but the limit is optional here and there is
  // no offset: without a limit the folder is asked for whole.
  persistence::FolderQuery query{.source_id = source_id_of(source_id),
                                 .folder = std::move(folder_path),
                                 .sort = sort_by.value_or(models::SortColumn::kName),
                                 .direction = sort_dir.value_or(models::SortDirection::kAsc),
                                 .show_hidden = show_hidden.value_or(false),
                                 .limit = limit_of(limit)};
  ASSIGN_OR_RETURN(auto contents,
                   persistence::query_folder_contents(db, std::move(query), filters, cancel));
  // A folder of 100,000 files: its entries are written as text, never built as values.
  ASSIGN_OR_RETURN(auto files, models::file_entries_json(contents.files));
  ASSIGN_OR_RETURN(auto bundles, models::file_entries_json(contents.bundles));
  Json reply = Json::object();
  reply["files"] = std::move(files);
  reply["subfolders"] = std::move(contents.subfolders);
  // The key is left out, not written as null, when the query gives no cloud subfolders. A reader
  // of the reply has to treat it as optional, unlike the other three keys, which are set on every
  // success.
  if (contents.cloud_subfolders) reply["cloudSubfolders"] = *contents.cloud_subfolders;
  reply["bundles"] = std::move(bundles);
  return reply;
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

Result<std::vector<persistence::FileEntry>> get_archive_contents(
    uint64_t archive_id, const persistence::Database& db,
    const network::ConnectorRegistry& registry, EventSink& events) {
  return sources::get_archive_contents(db, registry, events, source_id_of(archive_id));
}

Result<models::ExtractArchiveResult> extract_archive(uint64_t archive_id,
                                                     const persistence::Database& db,
                                                     const network::ConnectorRegistry& registry,
                                                     EventSink& events) {
  return sources::extract_archive(db, registry, events, source_id_of(archive_id));
}

// Success means the platform accepted the request to open the file. A file that could not be made
// ready is still a successful command whose reply names the reason; only errors from prepare or
// from the opener fail the command.
Result<models::OpenFileResult> open_file(std::string path, std::optional<uint64_t> archive_id,
                                         std::optional<std::string> archive_path,
                                         std::optional<std::string> remote_id,
                                         std::optional<int64_t> source_id,
                                         const persistence::Database& db,
                                         const network::ConnectorRegistry& registry) {
  ASSIGN_OR_RETURN(auto outcome, prepare(std::move(path), archive_id, std::move(archive_path),
                                         std::move(remote_id), source_id, db, registry));
  if (auto reply = unavailable_reply<models::OpenFileResult>(outcome)) return *reply;
  // The reference points into outcome, which must stay alive until the path has been used.
  const auto& ready = std::get<LocalFileOutcome::Ready>(outcome.value);
  RETURN_IF_ERROR(platform::open_path(ready.path), "Failed to open file");
  return models::OpenFileResult{models::OpenFileResult::Success{}};
}

Result<models::SharePathResult> resolve_share_path(std::string path,
                                                   std::optional<uint64_t> archive_id,
                                                   std::optional<std::string> archive_path,
                                                   std::optional<std::string> remote_id,
                                                   std::optional<int64_t> source_id,
                                                   const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry) {
  ASSIGN_OR_RETURN(auto outcome, prepare(std::move(path), archive_id, std::move(archive_path),
                                         std::move(remote_id), source_id, db, registry));
  // From here on the outcome is Ready, which the std::get below relies on. Nothing is launched,
  // unlike in open_file: the caller only receives the path.
  if (auto reply = unavailable_reply<models::SharePathResult>(outcome)) return *reply;
  // "/" is already the system's separator: the path is shared as it is.
  return models::SharePathResult{
      models::SharePathResult::Resolved{std::get<LocalFileOutcome::Ready>(outcome.value).path}};
}

Status reveal_in_file_manager(const std::string& path) {
  struct stat metadata;
  // Checked first so that a missing path gets kNotFound with the path in its message, and the file
  // manager is not asked to show it. stat follows symbolic links, so a link whose target is gone
  // counts as not found too.
  if (::stat(path.c_str(), &metadata) != 0) {
    return fail(ErrorCode::kNotFound, "File not found: {}", path);
  }
  RETURN_IF_ERROR(platform::show_in_file_manager(path), "Failed to open file manager");
  return {};
}

}  // namespace kendrivel::commands
