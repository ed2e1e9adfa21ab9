/*
 * Turns one page of a provider's change feed into a DeltaPage, so that the caller can walk both
 * feeds with the same loop. OneDrive pages follow whole URLs and Dropbox pages follow an opaque
 * cursor, but both come out as remote changes plus a continuation and a closing cursor. Nothing is
 * kept between calls: the caller passes back the cursor it was given.
 */
#include "cloud/delta_pages.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/item_conversions.h"
#include "cloud/response_checks.h"
#include "net/credential_origin.h"

namespace kendrivel::cloud {
namespace {

// Dropbox sends a cursor with every page, so it serves both as continuation and as closing cursor;
// has_more tells the caller which of the two applies.
DeltaPage dropbox_page(DropboxListFolderResult result) {
  DeltaPage page;
  page.items.reserve(result.entries.size());
  for (DropboxEntry& entry : result.entries) {
    page.items.push_back(remote_change_from_dropbox_entry(std::move(entry)));
  }
  page.has_more = result.has_more;
  // Copied here because the next line moves the string out of the result.
  page.next_cursor = result.cursor;
  page.final_cursor = std::move(result.cursor);
  return page;
}

}  // namespace

Result<DeltaPage> fetch_graph_delta_page(const GraphClient& client,
                                              const std::optional<std::string>& cursor) {
  const std::string url =
      cursor ? *cursor : fmt::format("{}{}", client.base_url(), kGraphDeltaRoute);
  if (auto kept = net::check_credential_origin(url, client.base_url()); !kept) {
    return std::unexpected(
        cloud_failure::api(0, fmt::format("Delta link refused: {}", kept.error().message())));
  }
  auto response = client.send(client.request("GET", url));
  if (!response) return std::unexpected(std::move(response.error()));
  // The check's error goes on unchanged: the sync loop picks retry, renewal or a new listing by
  // its kind and status.
  if (!net::is_success(response->status)) return std::unexpected(check_graph_response(*response));
  auto delta = read_delta_response(response->body);
  if (!delta) {
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse delta response: {}", delta.error().message())));
  }
  DeltaPage page;
  page.items.reserve(delta->value.size());
  for (const DriveItem& item : delta->value) {
    page.items.push_back(remote_change_from_drive_item(item));
  }
  // A link elsewhere is neither followed nor stored: the token would go along with it.
  for (const auto* link : {&delta->next_link, &delta->delta_link}) {
    if (!*link) continue;
    if (auto kept = net::check_credential_origin(**link, client.base_url()); !kept) {
      return std::unexpected(
          cloud_failure::api(0, fmt::format("Delta link refused: {}", kept.error().message())));
    }
  }
  page.has_more = delta->next_link.has_value();
  page.next_cursor = std::move(delta->next_link);
  page.final_cursor = std::move(delta->delta_link);
  return page;
}

Result<DeltaPage> fetch_dropbox_delta_page(const DropboxClient& client,
                                                const std::optional<std::string>& cursor) {
  if (!cursor) {
    // Path and recursion are given only here, since the continuation request carries nothing but
    // the cursor.
    auto first = dropbox_list_folder(client, "", /*recursive=*/true);
    if (!first) return std::unexpected(std::move(first.error()));
    return dropbox_page(std::move(*first));
  }
  auto response = client.send(
      client.rpc_request("/files/list_folder/continue", nlohmann::json{{"cursor", *cursor}}));
  if (!response) return std::unexpected(std::move(response.error()));
  if (!net::is_success(response->status)) return std::unexpected(check_dropbox_response(*response));
  auto result = read_dropbox_list_folder_result(response->body);
  if (!result) {
    // Status 0 matches none of the statuses the sync loop retries or resets on, so an unreadable
    // page ends the run.
    return std::unexpected(
        cloud_failure::api(0, fmt::format("Failed to parse list_folder/continue response: {}",
                                       result.error().message())));
  }
  return dropbox_page(std::move(*result));
}

}  // namespace kendrivel::cloud
