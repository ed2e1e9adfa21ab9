/*
 * Gathers one level of a folder as provider-neutral children, then shapes that list for two
 * callers. children_of picks the client, walks the pages for Dropbox or calls list_children for
 * OneDrive, and turns the records into CloudChild values. Failures travel in two layers: a client
 * that cannot be had leaves through the outer Result and is passed on as it is, while a failed
 * listing sits inside it with a flag for the step. The public functions unwrap the inner layer and
 * add their own context.
 */
#include "cloud/cloud_listing.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/account_clients.h"
#include "cloud/dropbox_api.h"
#include "cloud/dropbox_records.h"
#include "cloud/graph_api.h"
#include "cloud/item_conversions.h"
#include "cloud/response_checks.h"
#include "util/expected_macros.h"
#include "util/rfc3339.h"

namespace kendrivel::cloud {

namespace {

using models::CloudProvider;

// A listing failure: at which step it failed, and why.
struct ListingFailure {
  // True when a Dropbox page after the first failed; list_cloud_folder_children picks its context
  // text by it, and list_cloud_subfolders ignores it.
  bool on_continuation = false;
  Error error;
};
template <typename T>
using Listed = std::expected<T, ListingFailure>;

// Fetches the page after `cursor`. A failed send, a status outside 200 to 299 and an unreadable
// body all carry the continuation flag.
Listed<DropboxListFolderResult> dropbox_continue(const DropboxClient& client,
                                                 const std::string& cursor) {
  auto response =
      client.send(client.rpc_request("/files/list_folder/continue", {{"cursor", cursor}}));
  if (!response) return std::unexpected(ListingFailure{true, std::move(response.error())});
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(ListingFailure{true, check_dropbox_response(*response)});
  }
  // Status 0 goes with a body that does not parse, because the HTTP status itself was a success.
  auto page = read_dropbox_list_folder_result(response->body);
  if (!page) {
    return std::unexpected(ListingFailure{
        true, cloud_failure::api(0, fmt::format("Failed to parse list_folder/continue response: {}",
                                             page.error().message()))});
  }
  return std::move(*page);
}

// Every entry of a Dropbox folder, page after page.
Listed<std::vector<DropboxEntry>> dropbox_entries(const DropboxClient& client,
                                                  std::string_view folder) {
  auto first = dropbox_list_folder(client, folder, /*recursive=*/false);
  if (!first) return std::unexpected(ListingFailure{false, std::move(first.error())});
  DropboxListFolderResult page = std::move(*first);
  // Only the entries are moved out here; has_more and cursor stay in `page`, and the loop below
  // still reads them.
  std::vector<DropboxEntry> entries = std::move(page.entries);
  while (page.has_more) {
    auto next = dropbox_continue(client, page.cursor);
    if (!next) return std::unexpected(std::move(next.error()));
    page = std::move(*next);
    for (auto& entry : page.entries) entries.push_back(std::move(entry));
  }
  return entries;
}

// A template because file and folder metadata are separate types with the same two path fields.
// The result is empty only when both are absent.
template <typename Metadata>
std::optional<std::string> dropbox_path(const Metadata& entry) {
  if (entry.path_display) return entry.path_display;
  return entry.path_lower;
}

// The outer failure is the client's (no usable tokens), the inner one the listing's.
Result<Listed<std::vector<CloudChild>>> children_of(CloudProvider provider,
                                                    std::string_view account_id,
                                                    std::string_view folder) {
  using Children = Listed<std::vector<CloudChild>>;
  std::vector<CloudChild> children;
  if (provider == CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(auto client, dropbox_client_for(account_id));
    auto entries = dropbox_entries(client, folder);
    if (!entries) return Children(std::unexpected(std::move(entries.error())));
    // An entry that is neither a file nor a folder matches no branch and is left out of the
    // answer.
    for (const DropboxEntry& entry : *entries) {
      if (const auto* file = std::get_if<DropboxFileMetadata>(&entry)) {
        children.push_back({dropbox_path(*file).value_or(""), file->name, file->size, false,
                            content_hashes_of(*file),
                            parse_rfc3339_unix_seconds(file->client_modified)});
      } else if (const auto* dir = std::get_if<DropboxFolderMetadata>(&entry)) {
        children.push_back({dropbox_path(*dir).value_or(""), dir->name, std::nullopt, true});
      }
    }
    return Children(std::move(children));
  }
  // Every provider other than Dropbox is handled as OneDrive from here on.
  ASSIGN_OR_RETURN(auto client, graph_client_for(account_id));
  auto items = list_children(client, folder);
  // list_children reports one failure for the whole listing, so no OneDrive failure carries the
  // continuation flag.
  if (!items) return Children(std::unexpected(ListingFailure{false, std::move(items.error())}));
  for (DriveItem& item : *items) {
    // An item without a name is skipped, which also makes the dereference of item.name below
    // valid.
    if (!item.name) continue;
    const bool is_folder = item.folder.has_value();
    std::vector<ContentHash> hashes = content_hashes_of(item);
    std::optional<int64_t> modified;
    if (item.last_modified_date_time) {
      modified = parse_rfc3339_unix_seconds(*item.last_modified_date_time);
    }
    // A size given for a folder is dropped, so that an absent size holds for the folders of both
    // providers.
    children.push_back({std::move(item.id), std::move(*item.name),
                        is_folder ? std::nullopt : item.size, is_folder, std::move(hashes),
                        modified});
  }
  return Children(std::move(children));
}

}  // namespace

Result<std::vector<CloudChild>> list_cloud_folder_children(CloudProvider provider,
                                                           std::string_view account_id,
                                                           std::string_view folder) {
  ASSIGN_OR_RETURN(auto children, children_of(provider, account_id, folder));
  if (!children) {
    const ListingFailure& failure = children.error();
    return std::unexpected(failure.error.context(
        failure.on_continuation ? "Failed to continue listing folder"
                                : "Failed to list folder children"));
  }
  return std::move(*children);
}

Result<std::vector<models::CloudFolderEntry>> list_cloud_subfolders(
    CloudProvider provider, std::string_view account_id,
    const std::optional<std::string>& parent_id) {
  ASSIGN_OR_RETURN(auto children, children_of(provider, account_id, parent_id.value_or("")));
  if (!children) {
    return std::unexpected(children.error().error.context("Failed to list folders"));
  }
  std::vector<models::CloudFolderEntry> folders;
  for (CloudChild& child : *children) {
    if (!child.is_folder) continue;
    // The name is copied when it stands in for an empty id, because the next line still moves it
    // into the entry.
    std::string id = child.id.empty() ? child.name : std::move(child.id);
    folders.push_back({std::move(id), std::move(child.name)});
  }
  return folders;
}

}  // namespace kendrivel::cloud
