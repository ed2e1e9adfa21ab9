#include "store/network_store.h"

#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "network/retry.h"
#include "persistence/pending_uploads.h"
#include "platform/private_temp.h"
#include "util/cancellation.h"
#include "util/expected_macros.h"

namespace kendrivel::store {

namespace {

namespace fs = std::filesystem;
namespace label = network::retry_label;

Entry entry_of(const network::RemoteEntry& remote) {
  return {.path = remote.path,
          .name = remote.name.empty() ? std::string(base_name(remote.path)) : remote.name,
          .id = std::nullopt,
          .size = remote.size,
          .modified = remote.modified,
          .is_folder = remote.is_dir,
          .hashes = remote.hashes};
}

// An S3 object's ETag is the MD5 of its content where it was put in one piece (and not under a
// managed key). A WebDAV server gives no content hash as a property: Apache mod_dav's ETag is
// made of the inode, size and time, and rclone serve webdav's of the time and size unless it was
// started with --etag-hash, which a client cannot tell from the answer.
constexpr HashKind kObjectStoreHashes[] = {HashKind::kMd5};

}  // namespace

NetworkStore::NetworkStore(network::ResolvedNetworkSource source,
                           const persistence::Database* catalogue)
    : source_(std::move(source)),
      catalogue_(catalogue),
      // An object store keeps keys, not folders: a prefix is there while a key is below it.
      object_store_(source_.connector->descriptor().id == "s3") {}

Capabilities NetworkStore::capabilities() const {
  return {.server_side_copy = source_.capabilities.server_side_copy,
          .server_side_move = true,
          .atomic_rename = source_.capabilities.atomic_rename,
          .change_feed = source_.capabilities.cursor_sync,
          .web_link = false,
          .trash = false,
          .implicit_folders = object_store_,
          // Both protocols carry any character of a name, "?" and "#" among them, encoded.
          .refused_name_characters = {},
          .content_hashes = object_store_ ? std::span<const HashKind>(kObjectStoreHashes)
                                              : std::span<const HashKind>()};
}

Result<bool> NetworkStore::landed(std::string_view from, std::string_view to,
                                                 std::optional<uint64_t> size) const {
  auto left = source_.connector->stat(source_.settings, from);
  if (!left) return std::unexpected(left.error());
  auto arrived = source_.connector->stat(source_.settings, to);
  if (!arrived) return std::unexpected(arrived.error());
  if (*left || !*arrived) return false;
  return !size || !(*arrived)->size || *(*arrived)->size == *size;
}

Result<std::optional<Entry>> NetworkStore::stat(const ItemRef& item) const {
  ASSIGN_OR_RETURN(const auto found, network::with_retry(label::kStat, [&] {
                     return source_.connector->stat(source_.settings, item.path);
                   }));
  if (!found) return std::nullopt;
  return entry_of(*found);
}

Result<Entry> NetworkStore::existing(std::string_view path) const {
  ASSIGN_OR_RETURN(auto found, stat({std::string(path)}));
  if (!found) return fail(ErrorCode::kNotFound, "Not found: {}", path);
  return std::move(*found);
}

Status NetworkStore::require_folder(std::string_view path) const {
  if (path.empty() || object_store_) return {};
  ASSIGN_OR_RETURN(const Entry folder, existing(path));
  if (!folder.is_folder) return fail(ErrorCode::kFailedPrecondition, "Not a folder: {}", path);
  return {};
}

Status NetworkStore::require_free(std::string_view path) const {
  ASSIGN_OR_RETURN(const auto taken, stat({std::string(path)}));
  if (taken) return fail(ErrorCode::kAlreadyExists, "Already exists: {}", path);
  return {};
}

Result<std::vector<Entry>> NetworkStore::list(const ItemRef& folder) const {
  RETURN_IF_ERROR(require_folder(folder.path));
  ASSIGN_OR_RETURN(const auto children, network::with_retry(label::kListChildren, [&] {
                     return source_.connector->list_children(source_.settings, folder.path);
                   }));
  std::vector<Entry> entries;
  entries.reserve(children.size());
  for (const auto& child : children) entries.push_back(entry_of(child));
  return entries;
}

Result<Download> NetworkStore::download(const ItemRef& file,
                                       std::span<const HashKind> hashes) const {
  ASSIGN_OR_RETURN(const fs::path temp, platform::private_temp_dir());
  return download_hashed(hashes, [&](net::BodyTap* tap) {
    return network::with_retry(label::kDownload, [&] {
      return source_.connector->download(source_.settings, file.path, temp, tap);
    });
  });
}

Result<Entry> NetworkStore::upload(const fs::path& local_file, const ItemRef& folder,
                                   std::string_view name, Replace replace,
                                   FolderCheck folder_check) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  std::error_code error;
  const uint64_t local_size = fs::file_size(local_file, error);
  if (error) return fail("Failed to read local file metadata: {}", error.message());
  const std::string path = child_path(folder.path, name);
  if (folder_check == FolderCheck::kAsk) RETURN_IF_ERROR(require_folder(folder.path));
  if (replace == Replace::kNo) RETURN_IF_ERROR(require_free(path));
  const auto& connector = *source_.connector;
  const auto& settings = source_.settings;

  if (source_.capabilities.atomic_rename) {
    // The content goes under a temporary name first and is checked there: what was at the path
    // stays whole until the complete new content takes its place in one step.
    const std::string temporary = fmt::format("{}{}", path, network::kTemporaryUploadSuffix);
    // The record goes only once the name is known to be gone from the server.
    if (catalogue_) {
      RETURN_IF_ERROR(persistence::record_pending_upload(*catalogue_, source_.source_id, temporary));
    }
    RETURN_IF_ERROR(network::delete_with_retry(connector, settings, temporary));
    auto drop_temporary = [&] {
      // Also when the upload was cut by the user's cancel: the temporary must not stay.
      const CleanupScope cleanup;
      if (!network::delete_with_retry(connector, settings, temporary)) return;
      // A server may acknowledge a removal it did not make: the record stays for the next start.
      auto left = stat({temporary});
      if (left && !*left && catalogue_) {
        (void)persistence::forget_pending_upload(*catalogue_, source_.source_id, temporary);
      }
    };
    auto failed = [&](const Error& error) -> Result<Entry> {
      drop_temporary();
      return std::unexpected(error);
    };
    if (auto sent = network::with_retry(
            label::kUpload, [&] { return connector.upload(settings, local_file, temporary); });
        !sent) {
      return failed(sent.error());
    }
    // A server may acknowledge a write it stored short.
    auto stored = stat({temporary});
    if (!stored) return failed(stored.error());
    if (!*stored) {
      return failed(Error(ErrorCode::kDataLoss, "Upload verification failed: entry missing"));
    }
    if (auto sized = check_arrived_size(Arrival::kUpload, local_size, (*stored)->size); !sized) {
      return failed(sized.error());
    }
    const auto into_place = replace == Replace::kYes ? network::Replace::kYes
                                                     : network::Replace::kNo;
    auto placed = network::with_retry_verified(
        label::kFinalizeUpload,
        [&] { return connector.move_entry(settings, temporary, path, into_place); },
        [&] { return landed(temporary, path, local_size); });
    if (!placed) return failed(placed.error());
    // A server may acknowledge a move it did not make.
    auto in_place = landed(temporary, path, local_size);
    if (!in_place) return failed(in_place.error());
    if (!*in_place) {
      return failed(
          Error(ErrorCode::kDataLoss, "Upload verification failed: entry missing after rename"));
    }
    if (catalogue_) {
      (void)persistence::forget_pending_upload(*catalogue_, source_.source_id, temporary);
    }
    return existing(path);
  }
  // One PUT of the whole object: the store shows the old object or the new one, never a part.
  RETURN_IF_ERROR(network::with_retry(
      label::kUpload, [&] { return connector.upload(settings, local_file, path); }));
  ASSIGN_OR_RETURN(auto written, stat({path}));
  if (!written) return fail(ErrorCode::kDataLoss, "Upload verification failed: entry missing");
  if (auto sized = check_arrived_size(Arrival::kUpload, local_size, written->size); !sized) {
    // An object stored short never stands under the name.
    const CleanupScope cleanup;
    if (Status removed = network::delete_with_retry(connector, settings, path); !removed) {
      spdlog::warn("Short upload {} not removed: {}", path, removed.error().message());
    }
    return std::unexpected(sized.error());
  }
  return std::move(*written);
}

Result<Entry> NetworkStore::create_folder(const ItemRef& parent, std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(parent.path, name);
  RETURN_IF_ERROR(require_folder(parent.path));
  RETURN_IF_ERROR(require_free(path));
  RETURN_IF_ERROR(network::with_retry(label::kCreateFolder, [&] {
    return source_.connector->create_folder(source_.settings, path);
  }));
  return existing(path);
}

Status NetworkStore::remove(const ItemRef& item) const {
  if (item.path.empty()) return fail(ErrorCode::kInvalidArgument, "The root cannot be removed");
  RETURN_IF_ERROR(existing(item.path));
  return network::delete_with_retry(*source_.connector, source_.settings, item.path);
}

Result<Entry> NetworkStore::rename(const ItemRef& item, std::string_view new_name) const {
  RETURN_IF_ERROR(check_name(capabilities(), new_name));
  const std::string path = child_path(parent_path(item.path), new_name);
  RETURN_IF_ERROR(existing(item.path));
  RETURN_IF_ERROR(require_free(path));
  RETURN_IF_ERROR(network::with_retry_verified(
      label::kRename,
      [&] { return source_.connector->rename(source_.settings, item.path, new_name); },
      [&] { return landed(item.path, path, std::nullopt); }));
  // A server may acknowledge a rename it did not make.
  ASSIGN_OR_RETURN(auto renamed, stat({path}));
  if (!renamed) return fail(ErrorCode::kDataLoss, "Rename verification failed");
  return std::move(*renamed);
}

Result<Entry> NetworkStore::copy(const ItemRef& item, const ItemRef& folder,
                                 std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  if (!source_.capabilities.server_side_copy) return Store::copy(item, folder, name);
  const std::string path = child_path(folder.path, name);
  RETURN_IF_ERROR(existing(item.path));
  RETURN_IF_ERROR(require_folder(folder.path));
  RETURN_IF_ERROR(require_free(path));
  RETURN_IF_ERROR(network::with_retry(label::kCopyEntry, [&] {
    return source_.connector->copy_entry(source_.settings, item.path, path, network::Replace::kNo);
  }));
  // A server may acknowledge a copy it did not make.
  ASSIGN_OR_RETURN(auto copied, stat({path}));
  if (!copied) return fail(ErrorCode::kDataLoss, "Server-side copy verification failed");
  return std::move(*copied);
}

Result<Entry> NetworkStore::move(const ItemRef& item, const ItemRef& folder,
                                 std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(folder.path, name);
  RETURN_IF_ERROR(existing(item.path));
  RETURN_IF_ERROR(require_folder(folder.path));
  RETURN_IF_ERROR(require_free(path));
  RETURN_IF_ERROR(network::with_retry_verified(
      label::kMoveEntry,
      [&] {
        return source_.connector->move_entry(source_.settings, item.path, path,
                                             network::Replace::kNo);
      },
      [&] { return landed(item.path, path, std::nullopt); }));
  // A server may acknowledge a move it did not make: the entry is still where it was.
  ASSIGN_OR_RETURN(auto moved, stat({path}));
  if (!moved) return fail(ErrorCode::kDataLoss, "Move verification failed");
  return std::move(*moved);
}

}  // namespace kendrivel::store
