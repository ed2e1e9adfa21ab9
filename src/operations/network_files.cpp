/*
 * Puts single files on a network source, moves entries there and writes their catalogue rows. An
 * upload goes through store::NetworkStore, whose entry is turned back into a network::RemoteEntry.
 * A move runs under the verified retry, with moved() as the probe that tells whether it took
 * effect. record_network_file needs an entry as the server reports it, so it belongs after the
 * server change.
 */
#include "operations/network_files.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/cloud_transfers.h"
#include "network/retry.h"
#include "operations/catalogue_updates.h"
#include "operations/cloud_files.h"
#include "operations/conflict.h"
#include "operations/local_files.h"
#include "operations/path_text.h"
#include "operations/staging_folder.h"
#include "persistence/operation_writers.h"
#include "persistence/paths.h"
#include "persistence/pending_uploads.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"
#include "platform/file_system.h"
#include "store/network_store.h"
#include "util/expected_macros.h"

namespace kendrivel::operations {

namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using network::Replace;
using persistence::FileRecord;

Result<std::optional<network::RemoteEntry>> stat_once(
    const network::ResolvedNetworkSource& source, std::string_view path) {
  // Asked once, with no retry of its own; an error goes straight to the caller, and an empty
  // optional means nothing is at the path.
  return source.connector->stat(source.settings, path);
}

// A probe of a move from one path to another: done when `from` is empty and `to` holds an
// entry that `accept` takes.
template <typename Accept>
Result<bool> moved(const network::ResolvedNetworkSource& source, std::string_view from,
                          std::string_view to, Accept accept) {
  // Both ends are asked, and an error from either is returned as an error, not as false: "could
  // not tell" must stay distinct from "did not happen".
  auto left = stat_once(source, from);
  if (!left) return std::unexpected(left.error());
  auto arrived = stat_once(source, to);
  if (!arrived) return std::unexpected(arrived.error());
  // With "/a" gone and "/b" present this is true; while "/a" still stands it is false, even if
  // "/b" exists, since that entry may have been there before the move.
  return !*left && *arrived && accept(**arrived);
}

}  // namespace

Result<network::RemoteEntry> upload_file_verified(const persistence::Database& db,
                                                  const network::ResolvedNetworkSource& source,
                                                  const fs::path& local_file,
                                                  std::string_view remote_path) {
  const store::NetworkStore destination(source, &db);
  // The store takes folder and name apart, so "/docs/a.txt" goes up as "a.txt" into "/docs". A
  // file already there is replaced.
  ASSIGN_OR_RETURN(const store::Entry written,
                   destination.upload(local_file, {store::parent_path(remote_path)},
                                      store::base_name(remote_path), store::Replace::kYes));
  return network::RemoteEntry{.size = written.size,
                              .modified = written.modified,
                              .path = written.path,
                              .name = written.name,
                              .is_dir = written.is_folder};
}

Status move_entry_verified(const network::ResolvedNetworkSource& source,
                                           std::string_view from, std::string_view to,
                                           std::string_view label, Replace replace) {
  // Any entry at the destination is accepted, so the proof of the move rests on the source path
  // being empty.
  return network::with_retry_verified(
      label, [&] { return source.connector->move_entry(source.settings, from, to, replace); },
      [&] { return moved(source, from, to, [](const network::RemoteEntry&) { return true; }); });
}

std::string remote_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<int64_t> record_network_file(const persistence::Database& db, int64_t source_id,
                                           const network::RemoteEntry& entry) {
  // An entry without a name gets the last piece of its path; the extension is then taken from that
  // same name.
  const std::string name = entry.name.empty() ? remote_name_of(entry.path) : entry.name;
  auto id = persistence::upsert_cloud_file_row(
      db, source_id, entry.path, name, persistence::extension_of(name),
      static_cast<int64_t>(entry.size.value_or(0)), entry.modified.value_or(0), entry.path,
      std::nullopt, persistence::parent_path_of(entry.path));
  // The upload or move already stands on the server, so a refused row is logged and answered with
  // nullopt instead of an error.
  if (!id) {
    spdlog::warn("insert_cloud_file: {}", id.error().message());
    return std::nullopt;
  }
  return *id;
}

}  // namespace kendrivel::operations
