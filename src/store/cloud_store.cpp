#include "store/cloud_store.h"

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/account_copies.h"
#include "cloud/cloud_items.h"
#include "cloud/cloud_listing.h"
#include "cloud/cloud_probes.h"
#include "cloud/cloud_transfers.h"
#include "cloud/graph_api.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::store {

namespace {

namespace fs = std::filesystem;
using models::CloudProvider;

// The characters both services refuse in a name (OneDrive's list; Dropbox turns them away from
// the folders its desktop clients sync on Windows).
constexpr std::string_view kRefusedByCloud = "\\:*?\"<>|";

Entry entry_of(const cloud::UploadedCloudFile& file) {
  return {.path = file.path,
          .name = file.name,
          .id = file.id.empty() ? std::nullopt : std::optional(file.id),
          .size = file.size,
          .modified = file.modified_at,
          .is_folder = false,
          .hashes = file.hashes};
}

// Graph gives QuickXorHash for every drive, and SHA-1 for some older OneDrive files; Dropbox its
// content hash.
constexpr HashKind kGraphHashes[] = {HashKind::kQuickXor, HashKind::kSha1};
constexpr HashKind kDropboxHashes[] = {HashKind::kDropboxContent};

}  // namespace

Capabilities CloudStore::capabilities() const {
  return {.server_side_copy = true,
          .server_side_move = true,
          .atomic_rename = true,
          .change_feed = true,
          .web_link = true,
          .trash = true,
          .case_insensitive_names = true,
          .leaves_out_system_files = true,
          .refused_name_characters = kRefusedByCloud,
          .content_hashes = provider_ == CloudProvider::kDropbox
                                ? std::span<const HashKind>(kDropboxHashes)
                                : std::span<const HashKind>(kGraphHashes)};
}

std::string cloud_reference(CloudProvider provider, const ItemRef& item) {
  if (provider == CloudProvider::kDropbox) return item.path;
  if (item.id && !item.id->empty()) return *item.id;
  return item.path.empty() ? "root" : item.path;
}

std::string CloudStore::reference(const ItemRef& item) const {
  return cloud_reference(provider_, item);
}

Result<std::string> CloudStore::id_reference(const ItemRef& item, std::string_view context) const {
  if (provider_ == CloudProvider::kDropbox || (item.id && !item.id->empty())) {
    return reference(item);
  }
  ASSIGN_OR_RETURN(cloud::GraphClient client, cloud::graph_client_for(account_id_));
  ASSIGN_OR_RETURN(cloud::DriveItem found, cloud::get_item_by_path(client, item.path), context);
  return std::move(found.id);
}

Result<std::optional<Entry>> CloudStore::stat(const ItemRef& item) const {
  if (item.path.empty()) return Entry{.path = "", .name = "", .is_folder = true};
  const std::string name(base_name(item.path));
  ASSIGN_OR_RETURN(
      auto meta,
      cloud::probe_cloud_item(account_id_, reference({parent_path(item.path)}), name, provider_));
  // A OneDrive item renamed or moved on the service since it was listed is no longer at its
  // path, yet its id still finds it (and a download by that id fetches it).
  if (!meta && provider_ == CloudProvider::kOneDrive && item.id && !item.id->empty()) {
    ASSIGN_OR_RETURN(meta, cloud::probe_onedrive_item_by_id(account_id_, *item.id));
  }
  if (!meta) return std::nullopt;
  Entry entry{.path = item.path, .name = name, .id = item.id, .is_folder = meta->is_folder};
  if (!meta->is_folder) {
    entry.size = meta->size;
    entry.hashes = meta->hashes;
  }
  if (meta->modified != 0) entry.modified = meta->modified;
  return entry;
}

Result<Entry> CloudStore::existing(std::string_view path) const {
  ASSIGN_OR_RETURN(auto found, stat({std::string(path)}));
  if (!found) return fail(ErrorCode::kNotFound, "Not found: {}", path);
  return std::move(*found);
}

Status CloudStore::require_folder(const ItemRef& folder) const {
  if (folder.path.empty()) return {};
  ASSIGN_OR_RETURN(const Entry found, existing(folder.path));
  if (!found.is_folder) {
    return fail(ErrorCode::kFailedPrecondition, "Not a folder: {}", folder.path);
  }
  return {};
}

Status CloudStore::require_free(std::string_view path) const {
  ASSIGN_OR_RETURN(const auto taken, stat({std::string(path)}));
  if (taken) return fail(ErrorCode::kAlreadyExists, "Already exists: {}", path);
  return {};
}

Result<std::vector<Entry>> CloudStore::list(const ItemRef& folder) const {
  RETURN_IF_ERROR(require_folder(folder));
  ASSIGN_OR_RETURN(const auto children,
                   cloud::list_cloud_folder_children(provider_, account_id_, reference(folder)));
  std::vector<Entry> entries;
  entries.reserve(children.size());
  for (const auto& child : children) {
    Entry entry{.path = child_path(folder.path, child.name),
                .name = child.name,
                .size = child.size,
                .modified = child.modified,
                .is_folder = child.is_folder,
                .hashes = child.hashes};
    // A Dropbox child's reference is its path, which the entry already holds.
    if (provider_ == CloudProvider::kOneDrive) entry.id = child.id;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<Download> CloudStore::download(const ItemRef& file,
                                     std::span<const HashKind> hashes) const {
  ASSIGN_OR_RETURN(const std::string ref, id_reference(file, "Failed to download cloud file"));
  return download_hashed(hashes, [&](net::BodyTap* tap) {
    return cloud::download_cloud_file_to_temp(account_id_, ref, base_name(file.path), provider_,
                                              tap);
  });
}

Result<Entry> CloudStore::upload(const fs::path& local_file, const ItemRef& folder,
                                 std::string_view name, Replace replace,
                                 FolderCheck folder_check) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  std::error_code error;
  const uint64_t local_size = fs::file_size(local_file, error);
  if (error) return fail("Failed to read local file metadata: {}", error.message());
  // Both services make missing parents of an upload by path, and Dropbox reports a missing one
  // as a clash (409): the folder is checked first, unless the caller knows it is there.
  if (folder_check == FolderCheck::kAsk) RETURN_IF_ERROR(require_folder(folder));
  // The services replace a file only once the whole new content has arrived (one request, or the
  // last piece of a session).
  ASSIGN_OR_RETURN(const auto uploaded,
                   cloud::upload_file_to_cloud(provider_, local_file, account_id_,
                                               reference(folder), name, replace == Replace::kNo));
  Entry entry = entry_of(uploaded);
  if (entry.path.empty()) entry.path = child_path(folder.path, name);
  if (auto sized = check_arrived_size(Arrival::kUpload, local_size, uploaded.size); !sized) {
    // The service took the name with less than was sent: what it holds there goes.
    if (Status removed = remove(entry.ref()); !removed) {
      spdlog::warn("Short upload {} not removed: {}", entry.path, removed.error().message());
    }
    return std::unexpected(sized.error());
  }
  return entry;
}

Result<Entry> CloudStore::create_folder(const ItemRef& parent, std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  RETURN_IF_ERROR(require_folder(parent));
  const std::string path = child_path(parent.path, name);
  RETURN_IF_ERROR(require_free(path));
  ASSIGN_OR_RETURN(auto created,
                   cloud::create_remote_folder(provider_, account_id_, reference(parent), name));
  return Entry{.path = path,
               .name = std::string(name),
               .id = created.id.empty() ? std::nullopt : std::optional(created.id),
               .is_folder = true};
}

Status CloudStore::remove(const ItemRef& item) const {
  if (item.path.empty() && !item.id) {
    return fail(ErrorCode::kInvalidArgument, "The root cannot be removed");
  }
  // The cloud layer finds a OneDrive item named by its path first, and retries a deletion that
  // met a pause of the service.
  auto deleted = cloud::delete_cloud_item(provider_, account_id_, reference(item));
  if (deleted) return {};
  // Dropbox answers a missing path with the 409 of every refusal: whether the entry is there
  // tells a missing one from the others.
  if (auto found = stat(item); found && !*found) {
    return fail(ErrorCode::kNotFound, "{}", deleted.error().message());
  }
  return deleted;
}

Result<Entry> CloudStore::rename(const ItemRef& item, std::string_view new_name) const {
  RETURN_IF_ERROR(check_name(capabilities(), new_name));
  const std::string path = child_path(parent_path(item.path), new_name);
  RETURN_IF_ERROR(existing(item.path));
  // Both services compare names without letter case: the new name of a case change finds the
  // entry itself, which is no clash.
  const bool case_change = path != item.path && unicode_lower(path) == unicode_lower(item.path);
  if (!case_change) RETURN_IF_ERROR(require_free(path));
  RETURN_IF_ERROR(cloud::rename_cloud_item(provider_, account_id_, reference(item), new_name));
  ASSIGN_OR_RETURN(Entry renamed, existing(path));
  renamed.id = item.id;
  return renamed;
}

Result<Entry> CloudStore::copy(const ItemRef& item, const ItemRef& folder,
                               std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(folder.path, name);
  RETURN_IF_ERROR(existing(item.path));
  RETURN_IF_ERROR(require_folder(folder));
  RETURN_IF_ERROR(require_free(path));
  ASSIGN_OR_RETURN(const std::string ref, id_reference(item, "Failed to copy cloud file"));
  ASSIGN_OR_RETURN(const auto copied,
                   cloud::copy_within_account(account_id_, provider_, ref, reference(folder),
                                              std::string(name)));
  if (copied && !copied->path.empty()) return entry_of(*copied);
  return existing(path);
}

Result<Entry> CloudStore::move(const ItemRef& item, const ItemRef& folder,
                               std::string_view name) const {
  RETURN_IF_ERROR(check_name(capabilities(), name));
  const std::string path = child_path(folder.path, name);
  RETURN_IF_ERROR(existing(item.path));
  RETURN_IF_ERROR(require_folder(folder));
  RETURN_IF_ERROR(require_free(path));
  ASSIGN_OR_RETURN(const std::string ref, id_reference(item, "Failed to move cloud file"));
  RETURN_IF_ERROR(cloud::move_within_account(account_id_, provider_, ref, reference(folder),
                                             std::string(name)));
  ASSIGN_OR_RETURN(Entry moved, existing(path));
  moved.id = item.id;
  return moved;
}

}  // namespace kendrivel::store
