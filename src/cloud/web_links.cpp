/*
 * Picks the way to an item's web address by provider. Dropbox is answered from the path alone,
 * while any other provider value takes the Graph route: get the account's client, request the
 * item's webUrl and check the reply. Failures of that request come back to cloud_web_link, which
 * turns them into the texts a user sees.
 */
#include "cloud/web_links.h"

#include <fmt/format.h>

#include "cloud/account_clients.h"
#include "cloud/graph_api.h"
#include "cloud/item_conversions.h"
#include "cloud/response_checks.h"
#include "util/expected_macros.h"
#include "util/json_text.h"

namespace kendrivel::cloud {

namespace {

Result<std::string> onedrive_web_url(const GraphClient& client, std::string_view remote_id) {
  auto response =
      client.send(client.request("GET", item_url(client, remote_id) + "?$select=webUrl"));
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status < 200 || response->status > 299) {
    // This error is what cloud_web_link later sorts into expired session, status 429 or the rest.
    return std::unexpected(check_graph_response(*response));
  }
  auto document = parse_json_text(response->body);
  if (!document) {
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse response: {}", document.error().message())));
  }
  const Json& body = document->value();
  auto url = body.is_object() ? body.find("webUrl") : body.end();
  // A body that is no object, a missing webUrl and one that is null or a number all end here, so
  // the get below only meets a string.
  if (!body.is_object() || url == body.end() || !url->is_string()) {
    return std::unexpected(cloud_failure::api(0, "No webUrl in response"));
  }
  return url->get<std::string>();
}

}  // namespace

Result<std::string> cloud_web_link(models::CloudProvider provider, std::string_view account_id,
                                   std::string_view remote_id, std::string_view path) {
  if (provider == models::CloudProvider::kDropbox) return dropbox_web_url(path);
  ASSIGN_OR_RETURN(auto client, graph_client_for(account_id));
  auto url = onedrive_web_url(client, remote_id);
  if (url) return std::move(*url);
  if (cloud_failure::is_auth_required(url.error())) {
    return fail(ErrorCode::kPermissionDenied, "Session expired. Please re-authenticate.");
  }
  if (url.error().http_status() == 429) {
    return fail(ErrorCode::kUnavailable, "Rate limited. Please try again later.");
  }
  return std::unexpected(url.error().context("Failed to get link"));
}

}  // namespace kendrivel::cloud
