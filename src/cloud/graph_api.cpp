/*
 * Turns drive operations into Microsoft Graph requests, and their answers into records or cloud
 * failures. GraphClient holds the base address and token and does the sending; the free functions
 * build a URL from an item id or an encoded path, send it through the client and hand the body to
 * a record reader. Copying starts a job on the server, polls its monitor address and then fetches
 * the new item. Copying and listing also follow addresses found in answers, and compare their
 * origin with the base URL before attaching the token.
 */
#include "cloud/graph_api.h"

#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "cloud/provider_requests.h"
#include "cloud/response_checks.h"
#include "net/credential_origin.h"
#include "net/url.h"
#include "util/json_text.h"

namespace kendrivel::cloud {

namespace {

// Begins with "/children" so that it can be appended to the root, to an item id or to a path
// closed by a colon. Graph returns only the fields named in $select, so code that needs another
// field must add it here.
constexpr std::string_view kChildrenQuery =
    "/children?$select=id,name,size,folder,file,parentReference,lastModifiedDateTime";

// A value returned from here has passed net::is_success, so callers go straight to reading the
// body. Operations that must tell success codes apart call client.send themselves.
Result<net::Response> send_checked(const GraphClient& client, const net::Request& request) {
  auto response = client.send(request);
  if (!response) return response;
  if (!net::is_success(response->status)) return std::unexpected(check_graph_response(*response));
  return response;
}

// Builds the address of the first page only; list_children takes the later ones from the answers.
std::string first_children_url(const GraphClient& client, std::string_view reference) {
  // "/" has to be caught before the path case below, which would otherwise build an empty path,
  // "root:/:/children".
  if (reference.empty() || reference == "root" || reference == "/") {
    return fmt::format("{}/me/drive/root{}", client.base_url(), kChildrenQuery);
  }
  if (reference.starts_with('/')) {
    // The second colon ends the path and returns to the API's own segments: "/Photos/2024" becomes
    // "/me/drive/root:/Photos/2024:/children" plus the query.
    return fmt::format("{}/me/drive/root:/{}:{}", client.base_url(), encode_graph_path(reference),
                       kChildrenQuery);
  }
  return fmt::format("{}/me/drive/items/{}{}", client.base_url(), net::encode_path_segment(reference),
                     kChildrenQuery);
}

}  // namespace

// Attaches the token whatever the URL is, so a caller using an address from an answer must check
// its origin first.
net::Request GraphClient::request(std::string method, std::string url) const {
  return bearer_request(std::move(method), std::move(url), token_);
}

Result<net::Response> GraphClient::send(const net::Request& request) const {
  return send_provider_request(*http_, request);
}

Result<net::Response> GraphClient::send_content(const net::Request& request) const {
  return send_content_request(*http_, request);
}

GraphClient new_graph_client(std::shared_ptr<net::HttpClient> http, std::string base_url,
                             std::string access_token) {
  return GraphClient(std::move(http), std::move(base_url), std::move(access_token));
}

std::string encode_graph_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string encoded;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // For the last name `slash` is npos, and npos - start still exceeds what is left, so substr
    // takes the rest. "/Docs/My file" gives "Docs/My%20file".
    encoded += net::encode_path_segment(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return encoded;
    encoded += '/';
    start = slash + 1;
  }
}

std::string item_url(const GraphClient& client, std::string_view reference) {
  if (reference.starts_with('/')) {
    return fmt::format("{}/me/drive/root:/{}", client.base_url(), encode_graph_path(reference));
  }
  return fmt::format("{}/me/drive/items/{}", client.base_url(), net::encode_path_segment(reference));
}

Json upload_session_body(bool fail_if_exists) {
  Json behaviour = Json::object();
  // "fail" makes Graph refuse the upload when the name is taken; "replace" overwrites the existing
  // item.
  behaviour["@microsoft.graph.conflictBehavior"] = fail_if_exists ? "fail" : "replace";
  Json body = Json::object();
  body["item"] = std::move(behaviour);
  return body;
}

Result<MeResponse> get_me(const GraphClient& client) {
  auto response = send_checked(client, client.request("GET", client.base_url() + "/me"));
  if (!response) return std::unexpected(std::move(response.error()));
  // The reader's own reason is dropped here in favour of a fixed message; get_item_by_path does
  // the same.
  auto me = read_me_response(response->body);
  if (!me)
    return std::unexpected(
        cloud_failure::api(0, "Failed to parse response: error decoding response body"));
  return std::move(*me);
}

// The path counts from the drive root with or without a leading slash, since encode_graph_path
// strips it: "Docs/a.txt" and "/Docs/a.txt" give the same URL.
Result<DriveItem> get_item_by_path(const GraphClient& client, std::string_view path) {
  auto response = send_checked(
      client, client.request("GET", fmt::format("{}/me/drive/root:/{}", client.base_url(),
                                                encode_graph_path(path))));
  if (!response) return std::unexpected(std::move(response.error()));
  auto item = read_drive_item(std::string_view(response->body));
  if (!item)
    return std::unexpected(
        cloud_failure::api(0, "Failed to parse item: error decoding response body"));
  return std::move(*item);
}

Result<void> delete_item(const GraphClient& client, std::string_view item_id) {
  auto response =
      client.send(client.request("DELETE", fmt::format("{}/me/drive/items/{}", client.base_url(),
                                                       net::encode_path_segment(item_id))));
  if (!response) return std::unexpected(std::move(response.error()));
  // Only 200 and 204 count as deleted. Any other status, even another 2xx, becomes an error, which
  // is why send_checked is not used.
  if (response->status != 200 && response->status != 204) {
    return std::unexpected(check_graph_response(*response));
  }
  return {};
}

Result<void> update_item(const GraphClient& client, std::string_view reference,
                              const std::optional<std::string>& new_name,
                              const std::optional<std::string>& new_parent_id) {
  // Keys in ascending order: "name" before "parentReference".
  nlohmann::json body = nlohmann::json::object();
  // nlohmann::json sorts object keys, so the order of these assignments does not show. Name
  // "b.txt" and parent "X1" give {"name":"b.txt","parentReference":{"id":"X1"}}.
  if (new_parent_id) body["parentReference"] = {{"id", *new_parent_id}};
  if (new_name) body["name"] = *new_name;
  net::Request request = client.request("PATCH", item_url(client, reference));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  auto response = send_checked(client, request);
  if (!response) return std::unexpected(std::move(response.error()));
  return {};
}

namespace {

// Visible ASCII and tabs only, as a header value must be to be followed.
bool usable_location(std::optional<std::string_view> location) {
  if (!location || location->empty()) return false;
  for (char c : *location) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are negative in the first
    // case and above 0x7e in the second.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

Result<DriveItem> read_copied_item(const net::Response& response, std::string_view what) {
  auto item = read_drive_item(std::string_view(response.body));
  if (!item) {
    return std::unexpected(
        cloud_failure::api(0, fmt::format("Failed to parse {}: {}", what, item.error().message())));
  }
  return std::move(*item);
}

}  // namespace

void sleep_between_polls(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

// Success can come in three ways: the first answer already holds the item, the monitor redirects
// to it with 303, or the monitor reports "completed" with the id of an item that is then fetched.
Result<DriveItem> copy_drive_item(
    const GraphClient& client, std::string_view item_id, std::string_view folder_id,
    const std::optional<std::string>& new_name,
    const std::function<void(std::chrono::milliseconds)>& pause) {
  nlohmann::json body = nlohmann::json::object();
  if (new_name) body["name"] = *new_name;
  body["parentReference"] = {{"id", folder_id}};
  net::Request request = client.request(
      "POST",
      fmt::format("{}/me/drive/items/{}/copy", client.base_url(), net::encode_path_segment(item_id)));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  auto response = client.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  // 202 means the copy runs as a job and the body holds no item yet. Any other success status is
  // taken to carry the finished item.
  if (response->status != 202) {
    if (!net::is_success(response->status)) return std::unexpected(check_graph_response(*response));
    return read_copied_item(*response, "copied item");
  }
  auto location = response->header("Location");
  if (!usable_location(location)) {
    return std::unexpected(cloud_failure::api(202, "No monitor URL in response"));
  }
  // The token goes along only to the Graph service itself.
  auto get = [&](std::string url) {
    net::Request poll;
    if (net::check_credential_origin(url, client.base_url())) {
      poll = client.request("GET", std::move(url));
    } else {
      // Built without the client, so it carries no token; the connect time-out is therefore set by
      // hand.
      poll.url = std::move(url);
      poll.timeouts.connect = kProviderConnectTimeout;
    }
    poll.timeouts.total = std::chrono::seconds(30);
    // Redirects are not followed automatically, so that a 303 reaches the loop below and its
    // target goes through the origin check in `get` again.
    poll.redirects = net::RedirectRule::none();
    return client.send(poll);
  };
  const std::string monitor(*location);
  // The pauses add up to 0.5 + 29 × 1 = 29.5 seconds; time spent in the requests comes on top.
  for (int attempt = 1; attempt <= 30; ++attempt) {
    pause(attempt == 1 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1000));
    auto polled = get(monitor);
    if (!polled) return std::unexpected(std::move(polled.error()));
    // A 303 without a usable Location is not followed; it falls through and its body is read like
    // any other answer.
    if (polled->status == 303 && usable_location(polled->header("Location"))) {
      auto item = get(std::string(*polled->header("Location")));
      if (!item) return std::unexpected(std::move(item.error()));
      return read_copied_item(*item, "copied item");
    }
    auto document = parse_json_or_discarded<nlohmann::json>(polled->body);
    if (document.is_discarded()) {
      return std::unexpected(cloud_failure::network("the copy monitor's answer is not JSON"));
    }
    // JSON that is not an object has no status. It is treated like an unfinished job, so the loop
    // polls again.
    const auto status = document.is_object() ? document.find("status") : document.end();
    const bool has_status = document.is_object() && status != document.end() && status->is_string();
    // "completed" ends the loop only together with a textual resourceId; without one, polling goes
    // on.
    if (has_status && *status == "completed" && document.contains("resourceId") &&
        document["resourceId"].is_string()) {
      auto item = send_checked(
          client,
          client.request("GET", item_url(client, document["resourceId"].get<std::string>())));
      if (!item) return std::unexpected(std::move(item.error()));
      return read_copied_item(*item, "item");
    }
    if (has_status && *status == "failed") {
      std::string message = "Copy operation failed on server";
      // Graph's own message replaces the general one only if error.message is present and is text.
      if (auto error = document.find("error"); error != document.end() && error->is_object() &&
                                               error->contains("message") &&
                                               (*error)["message"].is_string()) {
        message = (*error)["message"].get<std::string>();
      }
      return std::unexpected(cloud_failure::api(500, std::move(message)));
    }
    spdlog::debug("graph_api: Copy poll attempt {}: {}", attempt,
                  has_status ? status->get<std::string>() : std::string("unknown"));
  }
  return std::unexpected(cloud_failure::api(408, "Copy operation timed out after 30 seconds"));
}

Result<std::filesystem::path> download_item_to_temp(const GraphClient& client,
                                                    std::string_view item_id,
                                                    std::string_view file_name,
                                                    net::BodyTap* tap) {
  net::Request request =
      client.request("GET", fmt::format("{}/me/drive/items/{}/content", client.base_url(),
                                        net::encode_path_segment(item_id)));
  // Sets the limit for content transfers, as a whole file moves in this one request.
  request.timeouts.total = kContentTransferTimeout;
  request.download_tap = tap;
  // The helper receives the sending step and the status check as arguments, so the transfer runs
  // through send_content and a refused download is sorted like other Graph errors.
  return download_to_cloud_temp_file([&](const net::Request& r) { return client.send_content(r); },
                                     std::move(request), file_name, check_graph_response);
}

// Follows page after page until an answer has no next link. A failure on any page discards the
// items gathered so far, so a caller never takes a partial listing for a full one.
Result<std::vector<DriveItem>> list_children(const GraphClient& client,
                                                  std::string_view folder_reference) {
  std::vector<DriveItem> items;
  std::string url = first_children_url(client, folder_reference);
  while (true) {
    auto response = send_checked(client, client.request("GET", url));
    if (!response) return std::unexpected(std::move(response.error()));
    auto page = parse_json_text(response->body);
    if (!page) {
      return std::unexpected(
          cloud_failure::api(0, fmt::format("Failed to parse response: {}", page.error().message())));
    }
    const Json& document = page->value();
    if (!document.is_object()) {
      return std::unexpected(cloud_failure::api(0, "Failed to parse response: not a JSON object"));
    }
    // A page without a "value" array adds nothing but does not end the listing; its next link is
    // still followed.
    if (auto value = document.find("value"); value != document.end() && value->is_array()) {
      for (const Json& element : *value) {
        if (auto item = read_drive_item(*page, element)) items.push_back(std::move(*item));
      }
    }
    auto next = document.find("@odata.nextLink");
    if (next == document.end() || !next->is_string()) return items;
    // Copied out because `document` belongs to this round's page, which is gone when the next
    // request is sent. The link is a complete address, so kChildrenQuery is not appended again.
    url = next->get<std::string>();
    // The token goes only to the Graph service; a link elsewhere ends the listing.
    if (!net::check_credential_origin(url, client.base_url())) {
      return std::unexpected(cloud_failure::api(
          0, "Failed to parse response: the next page link leaves the Graph service"));
    }
  }
}

}  // namespace kendrivel::cloud
