/*
 * Deletes, renames and creates items in a OneDrive or Dropbox account. Each operation gets the
 * provider's client for the account, turns the reference into what that provider's call takes, and
 * runs the call under with_retry, with a context for its failures. Repeats are the delicate part,
 * since an attempt may have taken effect although its answer was lost: deletes accept a missing
 * item on a repeat, while Dropbox moves and folder creation pass a retry verdict of their own.
 */
#include "cloud/cloud_items.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "cloud/account_clients.h"
#include "cloud/cloud_retry.h"
#include "cloud/dropbox_api.h"
#include "cloud/dropbox_records.h"
#include "cloud/graph_api.h"
#include "cloud/graph_records.h"
#include "cloud/item_references.h"
#include "cloud/provider_requests.h"
#include "cloud/response_checks.h"
#include "net/url.h"
#include "util/expected_macros.h"

namespace kendrivel::cloud {

namespace {

using models::CloudProvider;

// The failure of a provider call as "<context>: <display text>".
// A OneDrive reference made an item id: a drive path is looked up first.
Result<std::string> graph_item_id(const GraphClient& client, std::string_view reference,
                                  std::string_view context) {
  // "/Docs/a.txt" is looked up; a reference without a leading slash, an empty one included, is
  // passed on as an id without a request.
  if (reference.empty() || reference.front() != '/') return std::string(reference);
  ASSIGN_OR_RETURN(
      DriveItem item,
      with_retry("cloud item lookup", [&] { return get_item_by_path(client, reference); }),
      context);
  return std::move(item.id);
}

Result<CreatedFolder> create_dropbox_folder(const DropboxClient& client,
                                                 std::string_view parent_reference,
                                                 std::string_view name) {
  const std::string path = child_path(parent_reference, name);
  // With autorename off, a taken name is an error rather than a folder under another name, so the
  // path built here is the one the new folder has.
  auto response = client.send(client.rpc_request(
      "/files/create_folder_v2", nlohmann::json{{"path", path}, {"autorename", false}}));
  if (!response) return std::unexpected(std::move(response.error()));
  if (!net::is_success(response->status)) return std::unexpected(check_dropbox_response(*response));
  auto created = read_create_folder_response(response->body);
  if (!created) {
    // The service has already reported success by now; status 0 tells that the failure lies in
    // reading its answer.
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse create_folder response: {}", created.error().message())));
  }
  return CreatedFolder{std::move(created->metadata.id), path};
}

// The parent comes in twice: the id addresses it in the URL, and the reference serves to build the
// path in the result.
Result<CreatedFolder> create_graph_folder(const GraphClient& client,
                                               std::string_view parent_id,
                                               std::string_view parent_reference,
                                               std::string_view name) {
  const std::string url = is_root_reference(parent_id)
                              ? fmt::format("{}/me/drive/root/children", client.base_url())
                              : fmt::format("{}/me/drive/items/{}/children", client.base_url(),
                                            net::encode_path_segment(parent_id));
  // An existing name fails with 409 rather than being renamed or replaced silently.
  const nlohmann::json body = {{"@microsoft.graph.conflictBehavior", "fail"},
                               {"folder", nlohmann::json::object()},
                               {"name", name}};
  spdlog::debug("create_folder: url={}, body={}", url, body.dump());
  net::Request request = client.request("POST", url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  auto response = client.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  spdlog::debug("create_folder: response status={}", response->status);
  if (!net::is_success(response->status)) {
    spdlog::error("create_folder failed: status={}, body={}", response->status, response->body);
    return std::unexpected(cloud_failure::api(response->status, response->body));
  }
  auto item = read_drive_item(std::string_view(response->body));
  if (!item) {
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse create folder response: {}", item.error().message())));
  }
  const std::string created_name = item->name.value_or(std::string(name));
  // A path can be extended by the new name, an item id cannot; for an id, as for the root, the
  // result is just "/" and the name.
  const bool under_path = !is_root_reference(parent_reference) && parent_reference.front() == '/';
  return CreatedFolder{std::move(item->id), under_path ? child_path(parent_reference, created_name)
                                                       : fmt::format("/{}", created_name)};
}

// Graph's 404, and Dropbox's 409 whose error names a path not found.
bool names_nothing(const Error& error) {
  // Dropbox also answers 409 for other refusals, such as a name conflict, so the status alone is
  // not enough and the text must contain "not_found".
  return error.http_status() == 404 ||
         (error.http_status() == 409 && error.message().find("not_found") != std::string::npos);
}

// A delete under the retry policy. A repeat that finds nothing means an earlier attempt went
// through before its answer was lost: the item is deleted.
template <typename Delete>
Result<void> delete_with_retry(Delete&& remove) {
  // Starts as false for each item, so a first attempt that finds nothing is still a failure. If
  // the first answer is lost and the second is a 404, the first attempt has set `repeated` and the
  // second returns success.
  bool repeated = false;
  return with_retry("cloud delete", [&]() -> Result<void> {
    Result<void> removed = remove();
    if (!removed && repeated && names_nothing(removed.error())) return {};
    repeated = true;
    return removed;
  });
}

}  // namespace

Status delete_cloud_item(CloudProvider provider, std::string_view account_id,
                         std::string_view reference) {
  const std::string references[] = {std::string(reference)};
  return delete_cloud_items(provider, account_id, references);
}

Status delete_cloud_items(CloudProvider provider, std::string_view account_id,
                          std::span<const std::string> references) {
  constexpr std::string_view kContext = "Failed to delete cloud file";
  if (provider == CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(auto client, dropbox_client_for(account_id));
    // Stops at the first failure: references before it stay deleted and those after it are not
    // tried.
    for (const std::string& reference : references) {
      RETURN_IF_ERROR(delete_with_retry([&] { return dropbox_delete(client, reference); }),
                      kContext);
    }
    return {};
  }
  ASSIGN_OR_RETURN(auto client, graph_client_for(account_id));
  for (const std::string& reference : references) {
    // Looked up outside the delete's retry, so a repeat aims at the same id. Inside it, a path
    // that no longer resolves after a delete that went through would fail as a lookup.
    ASSIGN_OR_RETURN(std::string id, graph_item_id(client, reference, "Failed to resolve item"));
    RETURN_IF_ERROR(delete_with_retry([&] { return delete_item(client, id); }), kContext);
  }
  return {};
}

Status rename_cloud_item(CloudProvider provider, std::string_view account_id,
                         std::string_view reference, std::string_view new_name) {
  constexpr std::string_view kContext = "Failed to rename cloud file";
  if (provider == CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(auto client, dropbox_client_for(account_id));
    // A rename is a move within the same folder: "/Docs/a.txt" renamed to "b.txt" gives
    // "/Docs/b.txt", and "/a.txt", whose last slash is at 0, gives "/b.txt".
    const size_t slash = reference.rfind('/');
    const std::string target = slash != std::string_view::npos && slash > 0
                                   ? fmt::format("{}/{}", reference.substr(0, slash), new_name)
                                   : fmt::format("/{}", new_name);
    // A blind repeat could fail after a move that went through, because the old path is then gone;
    // hence the separate verdict.
    RETURN_IF_ERROR(with_retry(
                        "cloud rename", [&] { return dropbox_move(client, reference, target); },
                        {}, retry_verdict_if_unapplied),
                    kContext);
    return {};
  }
  ASSIGN_OR_RETURN(auto client, graph_client_for(account_id));
  // Setting the name again is harmless: a PATCH may be repeated whatever became of the last.
  RETURN_IF_ERROR(
      with_retry(
          "cloud rename",
          [&] { return update_item(client, reference, std::string(new_name), std::nullopt); }),
      kContext);
  return {};
}

Result<CreatedFolder> create_remote_folder(CloudProvider provider, std::string_view account_id,
                                           std::string_view parent_reference,
                                           std::string_view name) {
  constexpr std::string_view kContext = "Failed to create cloud folder";
  // Both branches assign a result or return early, so this placeholder failure does not reach the
  // caller.
  Result<CreatedFolder> created = std::unexpected(cloud_failure::api(0, ""));
  if (provider == CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(auto client, dropbox_client_for(account_id));
    // Repeating a creation that went through would meet its own folder and report a name conflict,
    // since automatic renaming is turned off.
    created = with_retry(
        "cloud create folder",
        [&] { return create_dropbox_folder(client, parent_reference, name); },
        {}, retry_verdict_if_unapplied);
  } else {
    ASSIGN_OR_RETURN(auto client, graph_client_for(account_id));
    // Three kinds of parent: "/" becomes "root", a longer path is looked up, and anything else is
    // taken as an item id.
    std::string parent_id(parent_reference);
    if (parent_reference == "/") {
      parent_id = "root";
    } else if (!parent_reference.empty() && parent_reference.front() == '/') {
      ASSIGN_OR_RETURN(parent_id,
                       graph_item_id(client, parent_reference, "Failed to resolve parent folder"));
    }
    created = with_retry(
        "cloud create folder",
        [&] { return create_graph_folder(client, parent_id, parent_reference, name); },
        {}, retry_verdict_if_unapplied);
  }
  RETURN_IF_ERROR(created, kContext);
  return std::move(*created);
}

}  // namespace kendrivel::cloud
