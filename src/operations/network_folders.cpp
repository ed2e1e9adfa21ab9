/*
 * Creates and deletes folders on a network source and keeps the catalogue's folder and file rows
 * in step. Both commands work under the file-operation lock: creation holds a permit for its whole
 * body, deletion runs inside run_locked. Each resolves the source, changes the server through its
 * connector and only then touches rows. Errors travel as Status or Result and are turned into
 * reply types at the end of each command.
 */
#include "operations/network_folders.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "network/retry.h"
#include "operations/locked_run.h"
#include "operations/local_files.h"
#include "operations/network_files.h"
#include "operations/path_text.h"
#include "operations/source_roots.h"
#include "persistence/operation_writers.h"
#include "persistence/row_writers.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
namespace label = network::retry_label;

// An empty optional is a successful answer meaning nothing is at the path; only a failed query is
// an error.
Result<std::optional<network::RemoteEntry>> stat_path(const network::ResolvedNetworkSource& source,
                                                      std::string_view path) {
  return network::with_retry(label::kStat,
                             [&] { return source.connector->stat(source.settings, path); });
}

Status create_remote_folder(const network::ResolvedNetworkSource& source, std::string_view path) {
  return network::with_retry(label::kCreateFolder, [&] {
    return source.connector->create_folder(source.settings, path);
  });
}

// Best effort: the folder already exists on the server, so a refused row does not turn the
// creation into a failure.
void record_folder(const persistence::Database& db, int64_t source_id, std::string_view path) {
  (void)persistence::upsert_folder(db, source_id, path, remote_name_of(path));
}

}  // namespace

Status cleanup_deleted_folder_rows(const persistence::Database& db,
                                   const network::ResolvedNetworkSource& source,
                                   std::string_view folder_path) {
  // Returning here on failure leaves the rows in place, so a folder the server refused to delete
  // does not vanish from the catalogue.
  RETURN_IF_ERROR(
      network::delete_with_retry(*source.connector, source.settings, folder_path));
  // A failure to drop the file rows is returned although the remote folder is gone; the call can
  // be repeated, because a missing folder counts as deleted. The folder rows that follow, first
  // those below and then the folder's own, are dropped without checking the outcome.
  RETURN_IF_ERROR(persistence::delete_subtree_rows(db, source.source_id, folder_path));
  (void)persistence::delete_folder_subtree(db, source.source_id, folder_path);
  (void)persistence::delete_folder_row(db, source.source_id, folder_path);
  return {};
}

models::CreateFolderResult create_network_folder(int64_t source_id, std::string_view parent_path,
                                                 std::string_view folder_name,
                                                 const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const LockManager& lock) {
  using Reply = models::CreateFolderResult;
  // Held until the function returns, so no other operation under this lock can come between the
  // existence check and the creation.
  auto permit = lock.acquire();
  std::string_view parent = parent_path;
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  // "/docs/" and "new" give "/docs/new"; "/" is stripped to nothing and gives "/new". No leading
  // "/" is added to a parent that lacks one, unlike join_remote_path.
  const std::string target = fmt::format("{}/{}", parent, folder_name);
  // The steps sit in a lambda so that the macros return a Status from it, which is translated into
  // a reply below.
  auto created = [&]() -> Status {
    // The name is checked before the source is resolved, so a bad one costs no request to the
    // server.
    RETURN_IF_ERROR(validate_file_name(folder_name));
    ASSIGN_OR_RETURN(const auto source, network::resolve_network_source(db, registry, source_id));
    ASSIGN_OR_RETURN(const auto existing, stat_path(source, target));
    // Anything at the target blocks the creation, a file as well as a folder.
    if (existing) return fail(ErrorCode::kAlreadyExists, "Folder already exists");
    RETURN_IF_ERROR(create_remote_folder(source, target));
    record_folder(db, source_id, target);
    return {};
  }();
  if (created) return {Reply::Success{target}};
  const std::string& message = created.error().message();
  // The reply is chosen by message text, so the wording of the failure above must keep "already
  // exists". A connector error containing the same words gives the same reply.
  if (message.find("already exists") != std::string::npos) {
    return {Reply::AlreadyExists{}};
  }
  return {Reply::Error{message}};
}

models::DeleteFolderResult delete_network_folder(int64_t source_id, std::string_view folder_path,
                                                 EventSink& events,
                                                 const persistence::Database& db,
                                                 const network::ConnectorRegistry& registry,
                                                 const LockManager& lock) {
  using Reply = models::DeleteFolderResult;
  return run_locked(lock, events, db, {source_id}, [&]() -> Reply {
    // An empty path names the root as "/" does.
    const std::string_view checked = remote_name_of(folder_path).empty() ? "/" : folder_path;
    const SourceRootTarget root{
        SourceRootTarget::Remote{source_id, std::nullopt, std::string(checked)}};
    // The root is refused before the source is resolved, so the refusal needs no connector.
    if (auto refusal = refuse_source_root(db, root, "delete")) {
      return {Reply::SourceRoot{*refusal}};
    }
    auto source = network::resolve_network_source(db, registry, source_id);
    if (!source) return {Reply::Error{source.error().message()}};
    // Reached with a substituted path only if the refusal above let it through; it stops the
    // original text from being handed to the connector's delete.
    if (checked != folder_path) return {Reply::Error{"Cannot delete the root folder of a source"}};
    if (auto deleted = cleanup_deleted_folder_rows(db, *source, folder_path); !deleted) {
      return {Reply::Error{deleted.error().message()}};
    }
    return {Reply::Success{}};
  });
}

}  // namespace kendrivel::operations
