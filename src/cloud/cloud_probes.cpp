/*
 * Looks an item up at the provider and reduces the answer to three outcomes: metadata, nothing
 * there, or an error. dropbox_metadata and graph_item each make one request and sort its status;
 * with_retry repeats them for failures that may pass. Once the provider has confirmed the item,
 * trouble reading its metadata no longer fails the probe, so the caller still learns that the name
 * is taken. For OneDrive, a lookup by name and one by id differ only in the URL given to
 * graph_item_meta.
 */
#include "cloud/cloud_probes.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "cloud/account_clients.h"
#include "cloud/cloud_retry.h"
#include "cloud/dropbox_records.h"
#include "cloud/graph_records.h"
#include "cloud/item_conversions.h"
#include "cloud/item_references.h"
#include "cloud/provider_requests.h"
#include "cloud/response_checks.h"
#include "net/url.h"
#include "util/expected_macros.h"
#include "util/json_text.h"
#include "util/rfc3339.h"

namespace kendrivel::cloud {

namespace {

// Keeps the cause in an error text from being blank when the provider sent no body.
std::string body_or_unknown(const net::Response& response) {
  return response.body.empty() ? std::string("Unknown error") : response.body;
}

// A Dropbox get_metadata answer: the metadata text, none for a path that is not there, or the
// error.
Result<std::optional<std::string>> dropbox_metadata(const DropboxClient& client,
                                                         const std::string& path) {
  auto response = client.send(client.rpc_request("/files/get_metadata", {{"path", path}}));
  if (!response) return std::unexpected(std::move(response.error()));
  switch (response->status) {
    case 200:
      return std::optional<std::string>(std::move(response->body));
    case 401:
      return std::unexpected(classify_dropbox_auth_error(response->body, "files/get_metadata"));
    case 409:
      // Dropbox uses 409 for several kinds of path error; only a body that contains "not_found"
      // means the item is absent, and any other 409 stays an error.
      if (response->body.find("not_found") != std::string::npos) return std::nullopt;
      return std::unexpected(cloud_failure::api(409, body_or_unknown(*response)));
    case 429:
      // The wait Dropbox asks for comes in its Retry-After.
      return std::unexpected(classify_dropbox_response(*response, "files/get_metadata"));
    default:
      return std::unexpected(
          cloud_failure::api(static_cast<uint16_t>(response->status), body_or_unknown(*response)));
  }
}

// Addresses the item itself, with no action after it. For the name "a.txt", the root gives
// "root:/a.txt" and a folder id "X1" gives "items/X1:/a.txt".
std::string graph_child_url(const GraphClient& client, std::string_view parent,
                            std::string_view name) {
  const std::string escaped = net::encode_query_component(name);
  // The root test must come first: "/" is a root reference too and would otherwise be taken as a
  // drive path.
  if (is_root_reference(parent))
    return fmt::format("{}/me/drive/root:/{}", client.base_url(), escaped);
  if (parent.starts_with('/')) {
    return fmt::format("{}/me/drive/root:/{}/{}", client.base_url(), encode_graph_path(parent),
                       escaped);
  }
  return fmt::format("{}/me/drive/items/{}:/{}", client.base_url(),
                     net::encode_path_segment(parent), escaped);
}

// A Graph item looked up by its place: the item's text, none on 404, or the error.
Result<std::optional<std::string>> graph_item(const GraphClient& client,
                                                   const std::string& url) {
  auto response = client.send(client.request("GET", url));
  if (!response) return std::unexpected(std::move(response.error()));
  switch (response->status) {
    case 200:
      return std::optional<std::string>(std::move(response->body));
    case 404:
      return std::nullopt;
    // These two take the shared classification of check_graph_response, while the default branch
    // carries just the status and the body.
    case 401:
    case 429:
      return std::unexpected(check_graph_response(*response));
    default:
      return std::unexpected(
          cloud_failure::api(static_cast<uint16_t>(response->status), body_or_unknown(*response)));
  }
}

constexpr std::string_view kContentsFailure = "Failed to check folder contents";

// What Graph says of the item at `url`, none when it has none there.
Result<std::optional<CloudItemMeta>> graph_item_meta(const GraphClient& client,
                                                     const std::string& url) {
  // A lookup changes nothing at the provider, so it can be repeated without the narrower verdict
  // that uploads need.
  ASSIGN_OR_RETURN(auto found,
                   with_retry("cloud item lookup", [&] { return graph_item(client, url); }),
                   kContentsFailure);
  if (!found) return std::nullopt;
  CloudItemMeta meta;
  auto item = read_drive_item(std::string_view(*found));
  if (!item) {
    spdlog::debug("graph_api: item exists but its metadata did not parse: {}",
                  item.error().message());
    // The item exists, so default metadata is answered rather than none, which would tell the
    // caller that the name is free.
    return meta;
  }
  meta.is_folder = item->folder.has_value();
  meta.size = item->size.value_or(0);
  meta.hashes = content_hashes_of(*item);
  if (item->last_modified_date_time) {
    // A time that does not parse becomes 0, the same as a missing one.
    meta.modified = parse_rfc3339_unix_seconds(*item->last_modified_date_time).value_or(0);
  }
  return meta;
}

}  // namespace

Result<std::optional<CloudItemMeta>> probe_cloud_item(std::string_view account_id,
                                                      std::string_view parent,
                                                      std::string_view name,
                                                      models::CloudProvider provider) {
  if (provider == models::CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(DropboxClient client, dropbox_client_for(account_id));
    ASSIGN_OR_RETURN(auto metadata,
                     with_retry("cloud item lookup",
                                [&] { return dropbox_metadata(client, child_path(parent, name)); }),
                     kContentsFailure);
    if (!metadata) return std::nullopt;
    CloudItemMeta meta;
    auto tag = parse_json_or_discarded<nlohmann::json>(*metadata);
    // The is_object test guards value(), which throws on JSON that is not an object, such as the
    // discarded value of a failed parse.
    meta.is_folder = tag.is_object() && tag.value(".tag", "") == "folder";
    auto file = read_dropbox_file_metadata(*metadata);
    // A folder leaves here with zeros but keeps is_folder, because the tag was read before the
    // file metadata.
    if (!file) {
      spdlog::debug("dropbox_api: entry exists but is not file-shaped: {}", file.error().message());
      return meta;
    }
    meta.size = file->size;
    meta.modified = parse_rfc3339_unix_seconds(file->client_modified).value_or(0);
    meta.hashes = content_hashes_of(*file);
    return meta;
  }
  ASSIGN_OR_RETURN(GraphClient client, graph_client_for(account_id));
  return graph_item_meta(client, graph_child_url(client, parent, name));
}

Result<std::optional<CloudItemMeta>> probe_onedrive_item_by_id(std::string_view account_id,
                                                               std::string_view item_id) {
  ASSIGN_OR_RETURN(GraphClient client, graph_client_for(account_id));
  return graph_item_meta(client, item_url(client, item_id));
}

}  // namespace kendrivel::cloud
