/*
 * Turns an indexed item into a path on the local disk. prepare_local_file picks the way: a member
 * goes through prepare_member, which first downloads the archive if that is remote; another remote
 * item goes through download_remote_file; the rest is only checked on disk. The downloads meet in
 * download_source_file, which chooses between cloud and network by the kind of source. Errors on
 * the way are turned into outcomes, apart from the lookup of a member's archive.
 */
#include "sources/local_copies.h"

#include <sys/stat.h>

#include "cloud/cloud_transfers.h"
#include "indexer/archive_extract.h"
#include "network/network_source.h"
#include "persistence/files.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {
namespace {

// Asks for metadata only: stat follows links, so a dangling link fails, while a file whose
// contents may not be read still passes.
bool metadata_readable(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

// The first path is where the bytes are, the second the catalogue's name for the archive, used in
// the outcome. They differ for a remote archive, whose temporary path would mean nothing to the
// user.
LocalFileOutcome extract_member(const std::filesystem::path& readable_archive,
                                const std::string& archive_path, const std::string& member_path) {
  auto copy = indexer::extract_archive_member(readable_archive, member_path);
  if (!copy) {
    return LocalFileOutcome{
        LocalFileOutcome::ExtractionFailed{archive_path, copy.error().message()}};
  }
  return LocalFileOutcome{LocalFileOutcome::Ready{copy->string()}};
}

Result<LocalFileOutcome> prepare_member(const persistence::Database& db,
                                        const network::ConnectorRegistry& registry,
                                        int64_t archive_id, const std::string& member_path) {
  ASSIGN_OR_RETURN(auto archive, persistence::file_location_by_id(db, archive_id),
                   "Failed to find archive");
  const std::string& archive_path = archive.path;
  if (archive.remote_id) {
    auto downloaded = download_catalogued_file(db, registry, archive);
    if (!downloaded) {
      return LocalFileOutcome{LocalFileOutcome::DownloadFailed{downloaded.error().message()}};
    }
    LocalFileOutcome outcome = extract_member(*downloaded, archive_path, member_path);
    // The download served only this extraction and is removed whether or not that worked. The
    // error code form does not throw, and a failed removal leaves the outcome as it is.
    std::error_code ignored;
    std::filesystem::remove(*downloaded, ignored);
    return outcome;
  }
  // Checked before extracting, so that a missing archive is told apart from one that cannot be
  // extracted.
  if (!metadata_readable(archive_path)) {
    return LocalFileOutcome{LocalFileOutcome::ArchiveNotFound{archive_path}};
  }
  return extract_member(archive_path, archive_path, member_path);
}

}  // namespace

Result<std::filesystem::path> download_network_file(const persistence::Database& db,
                                                    const network::ConnectorRegistry& registry,
                                                    int64_t source_id,
                                                    std::string_view remote_path) {
  ASSIGN_OR_RETURN(auto source, network::resolve_network_source(db, registry, source_id));
  return network::download_to_temp(source, remote_path);
}

Result<std::filesystem::path> download_source_file(const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry,
                                                   const models::Source& source,
                                                   std::string_view remote_id,
                                                   std::string_view name) {
  if (const models::CloudDetails* account = source.cloud(); account != nullptr) {
    return cloud::download_cloud_file_to_temp(account->account_id, remote_id, name,
                                              account->provider);
  }
  if (source.network() != nullptr) {
    // A network file's remote id is its path inside the source.
    return download_network_file(db, registry, source.id, remote_id);
  }
  return fail("File source is not a remote source");
}

Result<std::filesystem::path> download_catalogued_file(const persistence::Database& db,
                                                       const network::ConnectorRegistry& registry,
                                                       const persistence::FileLocation& file) {
  if (!file.remote_id) return fail("File source is not a remote source");
  ASSIGN_OR_RETURN(auto source, persistence::get_source(db, file.source_id));
  // Two layers: a failed read has already returned above with its own error, and an empty answer
  // means that there is no such source.
  if (!source) return fail(ErrorCode::kNotFound, "Remote file source not found");
  // Only the last part of the path is passed on as the name: "/docs/a.zip" gives "a.zip".
  return download_source_file(db, registry, *source, *file.remote_id,
                              std::filesystem::path(file.path).filename().string());
}

Result<std::filesystem::path> download_remote_file(const persistence::Database& db,
                                                   const network::ConnectorRegistry& registry,
                                                   int64_t source_id, std::string_view remote_id,
                                                   std::string_view name) {
  ASSIGN_OR_RETURN(auto source, persistence::source_of_remote_file(db, source_id, remote_id));
  if (!source) return fail(ErrorCode::kNotFound, "Remote file source not found");
  return download_source_file(db, registry, *source, remote_id, name);
}

Result<LocalFileOutcome> prepare_local_file(const persistence::Database& db,
                                            const network::ConnectorRegistry& registry,
                                            const IndexedItem& item) {
  // Comes first, so a member is handled as one even if it carries a remote id. With only one of
  // the two fields set, the item is treated as an ordinary remote or local file.
  if (item.archive_id && item.archive_path) {
    return prepare_member(db, registry, *item.archive_id, *item.archive_path);
  }
  if (item.remote_id) {
    Result<std::filesystem::path> copy =
        item.source_id
            ? download_remote_file(db, registry, *item.source_id, *item.remote_id,
                                   std::filesystem::path(item.path).filename().string())
            : fail(ErrorCode::kNotFound, "Remote file source not found");
    // A missing source id, an unknown source and a failed transfer all end here as DownloadFailed,
    // so the caller gets an outcome to show rather than an error.
    if (!copy) return LocalFileOutcome{LocalFileOutcome::DownloadFailed{copy.error().message()}};
    return LocalFileOutcome{LocalFileOutcome::Ready{copy->string()}};
  }
  if (!metadata_readable(item.path)) {
    return LocalFileOutcome{LocalFileOutcome::FileNotFound{item.path}};
  }
  return LocalFileOutcome{LocalFileOutcome::Ready{item.path}};
}

}  // namespace kendrivel::sources
