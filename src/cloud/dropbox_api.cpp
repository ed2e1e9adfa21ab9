/*
 * Turns each Dropbox operation into one HTTP request and its answer into a record or an error.
 * Listings, deletions, moves, copies and the account query go through call(), so the code after it
 * sees successful statuses only and has just the body left to read. Downloads go through
 * content_request and the temporary-file helper instead, with their own status check. The token is
 * fixed when the client is built, so a new token needs a new client.
 */
#include "cloud/dropbox_api.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/provider_requests.h"
#include "cloud/response_checks.h"
#include "util/json_text.h"

namespace kendrivel::cloud {

namespace {

// Sends a remote procedure call and answers a success; other statuses become the check's error.
Result<net::Response> call(const DropboxClient& client, std::string_view route,
                                const nlohmann::json& body) {
  auto response = client.send(client.rpc_request(route, body));
  // A failure to send leaves no response to inspect, so it must return before the status is read.
  if (!response) return response;
  if (!net::is_success(response->status)) return std::unexpected(check_dropbox_response(*response));
  return response;
}

}  // namespace

std::string dropbox_api_arg(const nlohmann::json& argument) {
  // ensure_ascii escapes everything above 0x7F but leaves DEL itself, which only a string can
  // hold, as it is.
  const std::string ascii = argument.dump(-1, ' ', /*ensure_ascii=*/true);
  std::string out;
  // A lower bound only: each replaced byte grows from one character to six.
  out.reserve(ascii.size());
  for (char c : ascii) {
    // Replaced in the finished text, because an escape put into the argument beforehand would have
    // its backslash escaped again by the dump.
    if (c == '\x7F') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out;
}

// Base and route are joined as they are, so the route needs its leading slash: "/2" and
// "/files/move_v2" give "/2/files/move_v2".
net::Request DropboxClient::rpc_request(std::string_view route, const nlohmann::json& body) const {
  net::Request request =
      bearer_request("POST", fmt::format("{}{}", endpoints_.api_base, route), token_);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  return request;
}

// The argument travels in a header, which leaves the body free for file content; no body or
// content type is set here.
net::Request DropboxClient::content_request(std::string_view route,
                                            const nlohmann::json& argument) const {
  net::Request request =
      bearer_request("POST", fmt::format("{}{}", endpoints_.content_base, route), token_);
  request.headers.push_back({"Dropbox-API-Arg", dropbox_api_arg(argument)});
  request.timeouts.total = kContentTransferTimeout;
  return request;
}

Result<net::Response> DropboxClient::send(const net::Request& request) const {
  return send_provider_request(*http_, request);
}

Result<net::Response> DropboxClient::send_content(const net::Request& request) const {
  return send_content_request(*http_, request);
}

DropboxClient new_dropbox_client(std::shared_ptr<net::HttpClient> http, DropboxEndpoints endpoints,
                                 std::string access_token) {
  return DropboxClient(std::move(http), std::move(endpoints), std::move(access_token));
}

// Answers a single page and does not loop: while has_more is true, the caller has to go on from
// the page's cursor.
Result<DropboxListFolderResult> dropbox_list_folder(const DropboxClient& client,
                                                         std::string_view path, bool recursive) {
  const nlohmann::json body = {{"path", path},
                               {"recursive", recursive},
                               {"include_deleted", false},
                               {"include_mounted_folders", true},
                               {"include_non_downloadable_files", false}};
  auto response = call(client, "/files/list_folder", body);
  if (!response) return std::unexpected(std::move(response.error()));
  auto page = read_dropbox_list_folder_result(response->body);
  if (!page) {
    // Status 0, as the HTTP status was already accepted and only the body failed. One entry
    // without a required member fails the whole page, whereas an unreadable file size is merely
    // flagged on its file.
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse list_folder response: {}", page.error().message())));
  }
  return std::move(*page);
}

Result<void> dropbox_delete(const DropboxClient& client, std::string_view path) {
  auto response = call(client, "/files/delete_v2", {{"path", path}});
  if (!response) return std::unexpected(std::move(response.error()));
  // The body of the answer is not read, so its shape cannot turn a deletion that has happened into
  // a failure.
  return {};
}

Result<void> dropbox_move(const DropboxClient& client, std::string_view from_path,
                               std::string_view to_path) {
  // With autorename on, Dropbox could pick another target name, and this function would not notice
  // because it drops the answer.
  const nlohmann::json body = {{"from_path", from_path},
                               {"to_path", to_path},
                               {"autorename", false},
                               {"allow_ownership_transfer", false}};
  auto response = call(client, "/files/move_v2", body);
  if (!response) return std::unexpected(std::move(response.error()));
  return {};
}

Result<std::optional<DropboxFileMetadata>> dropbox_copy(const DropboxClient& client,
                                                             std::string_view from_path,
                                                             std::string_view to_path) {
  const nlohmann::json body = {{"from_path", from_path},
                               {"to_path", to_path},
                               {"autorename", false},
                               {"allow_ownership_transfer", false}};
  auto response = call(client, "/files/copy_v2", body);
  if (!response) return std::unexpected(std::move(response.error()));
  const auto tree = parse_json_or_discarded<nlohmann::json>(response->body);
  // Folders are picked out first because read_copy_response reads a file record and would fail on
  // the missing "size". The order of the tests matters: indexing a const object by an absent key
  // is undefined. Anything else, broken JSON included, falls through to the reader, which reports
  // where reading stopped.
  if (tree.is_object() && tree.contains("metadata") && tree["metadata"].is_object() &&
      tree["metadata"].value(".tag", "") == "folder") {
    return std::nullopt;
  }
  auto copied = read_copy_response(response->body);
  if (!copied) {
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse copy response: {}", copied.error().message())));
  }
  return std::optional<DropboxFileMetadata>(std::move(copied->metadata));
}

Result<DropboxUserInfo> dropbox_get_current_account(const DropboxClient& client) {
  // The null argument is sent as the JSON text null, since this route takes no parameters.
  auto response = call(client, "/users/get_current_account", nullptr);
  if (!response) return std::unexpected(std::move(response.error()));
  auto user = read_dropbox_user_info(response->body);
  if (!user) {
    return std::unexpected(
        cloud_failure::api(0, fmt::format("Failed to parse response: {}", user.error().message())));
  }
  return std::move(*user);
}

Result<std::filesystem::path> dropbox_download_to_temp(const DropboxClient& client,
                                                       std::string_view path,
                                                       std::string_view file_name,
                                                       net::BodyTap* tap) {
  net::Request request = client.content_request("/files/download", {{"path", path}});
  // The tap is borrowed, so it must live until the download returns.
  request.download_tap = tap;
  return download_to_cloud_temp_file(
      [&](const net::Request& r) { return client.send_content(r); }, std::move(request), file_name,
      [](const net::Response& r) { return check_dropbox_response(r); });
}

// For "/a.txt" with add, the result is
// {"autorename":false,"mode":"add","mute":false,"path":"/a.txt","strict_conflict":true}; without
// add, the mode is "overwrite" and strict_conflict is left out.
nlohmann::json dropbox_upload_arg(std::string_view path, bool add) {
  // Dropbox takes a file of the same content as no conflict unless told to be strict.
  nlohmann::json arg = {
      {"autorename", false}, {"mode", add ? "add" : "overwrite"}, {"mute", false}, {"path", path}};
  if (add) arg["strict_conflict"] = true;
  return arg;
}

}  // namespace kendrivel::cloud
