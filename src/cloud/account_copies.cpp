/*
 * Has the provider copy or move an item between folders of one account. The two operations share
 * their preparation: Dropbox needs a complete target path, put together locally, while OneDrive
 * needs the id of the destination folder, which may take a lookup request first. After that they
 * differ in the provider call and in what they answer.
 */
#include "cloud/account_copies.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/item_references.h"
#include "util/expected_macros.h"

namespace kendrivel::cloud {

namespace {

// The full destination path. Without a new name the last part of the source path is kept: in
// "/Docs/a.txt" the last slash is at 5, so the name starts at 6 and is "a.txt". A path with no
// slash is taken whole, since npos + 1 wraps to 0.
std::string dropbox_target(std::string_view source_path, std::string_view folder_ref,
                           const std::optional<std::string>& new_name) {
  const std::string name =
      new_name.value_or(std::string(source_path.substr(source_path.rfind('/') + 1)));
  return child_path(folder_ref, name);
}

// The folder's item id: a path beginning with "/" is looked up first.
Result<std::string> onedrive_folder_id(const GraphClient& client, std::string_view reference) {
  if (!reference.starts_with('/')) return std::string(reference);
  auto item = get_item_by_path(client, reference);
  if (!item) {
    spdlog::error("Failed to resolve OneDrive folder '{}': {}", reference,
                  item.error().message());
    return std::unexpected(item.error().context("Failed to resolve destination folder"));
  }
  return std::move(item->id);
}

}  // namespace

Result<std::optional<UploadedCloudFile>> copy_within_account(
    std::string_view account_id, models::CloudProvider provider, std::string_view source_ref,
    std::string_view folder_ref, const std::optional<std::string>& new_name) {
  constexpr std::string_view kFailure = "Failed to copy cloud file";
  if (provider == models::CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(DropboxClient client, dropbox_client_for(account_id));
    std::string target = dropbox_target(source_ref, folder_ref, new_name);
    // The target is still needed after this call, so it is moved away only when the result is
    // built.
    ASSIGN_OR_RETURN(auto copied, dropbox_copy(client, source_ref, target), kFailure);
    if (!copied) return std::nullopt;
    return cloud_file_from(std::move(*copied), std::move(target));
  }
  ASSIGN_OR_RETURN(GraphClient client, graph_client_for(account_id));
  ASSIGN_OR_RETURN(std::string folder_id, onedrive_folder_id(client, folder_ref));
  // Graph carries out a copy in the background, so this call gets a function for waiting between
  // its progress checks and can block for a while.
  auto copied = copy_drive_item(client, source_ref, folder_id, new_name, sleep_between_polls);
  if (!copied) {
    spdlog::error("Failed to copy OneDrive item '{}' to folder '{}': {}", source_ref, folder_id,
                  copied.error().message());
    return std::unexpected(copied.error().context(kFailure));
  }
  // The path stays empty because OneDrive items are addressed by id here; the Dropbox branch
  // passes its target path instead.
  return cloud_file_from(std::move(*copied), "");
}

Status move_within_account(std::string_view account_id, models::CloudProvider provider,
                           std::string_view source_ref, std::string_view folder_ref,
                           const std::optional<std::string>& new_name) {
  constexpr std::string_view kFailure = "Failed to move cloud file";
  if (provider == models::CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(DropboxClient client, dropbox_client_for(account_id));
    RETURN_IF_ERROR(
        dropbox_move(client, source_ref, dropbox_target(source_ref, folder_ref, new_name)),
        kFailure);
    return {};
  }
  ASSIGN_OR_RETURN(GraphClient client, graph_client_for(account_id));
  ASSIGN_OR_RETURN(std::string folder_id, onedrive_folder_id(client, folder_ref));
  // New name and new parent go into one update, so the move and the rename are a single request
  // with no polling afterwards.
  RETURN_IF_ERROR(update_item(client, source_ref, new_name, folder_id), kFailure);
  return {};
}

}  // namespace kendrivel::cloud
