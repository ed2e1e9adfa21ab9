// The Dropbox API v2 client of one connected account: folder listings, deletion, moves, the
// account's identity and downloads to a temporary file, plus the argument of an upload. Each
// call sends its request once with the account's token and sorts a non-success answer with
// check_dropbox_response; it never refreshes the token, waits or retries.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"
#include "cloud/dropbox_records.h"
#include "net/http_client.h"
#include "util/event_sink.h"

namespace kendrivel::cloud {

// Where the API lives: remote procedure calls and content transfers, each ending in "/2".
struct DropboxEndpoints {
  std::string api_base{"https://api.dropboxapi.com/2"};
  std::string content_base{"https://content.dropboxapi.com/2"};
};

class DropboxClient {
 public:
  DropboxClient(std::shared_ptr<net::HttpClient> http, DropboxEndpoints endpoints,
                std::string access_token)
      : http_(std::move(http)), endpoints_(std::move(endpoints)), token_(std::move(access_token)) {}

  const DropboxEndpoints& endpoints() const { return endpoints_; }

  // A remote procedure call: POST to the API base + `route` ("/files/list_folder") with the
  // JSON body (compact, keys in ascending order), the token and the JSON content type.
  net::Request rpc_request(std::string_view route, const nlohmann::json& body) const;
  // A content transfer: POST to the content base + `route` with the argument in the header
  // "Dropbox-API-Arg" (dropbox_api_arg) and a time-out of 300 s.
  net::Request content_request(std::string_view route, const nlohmann::json& argument) const;

  // Sends a request; a failure to send is Network. The answer is returned whatever its status.
  Result<net::Response> send(const net::Request& request) const;
  // The same for a content transfer, whose time-out is Network "Request timed out".
  Result<net::Response> send_content(const net::Request& request) const;

 private:
  std::shared_ptr<net::HttpClient> http_;
  DropboxEndpoints endpoints_;
  std::string token_;
};

// The argument as the "Dropbox-API-Arg" header carries it: compact JSON in which 0x7F and every
// non-ASCII character are \u escapes (surrogate pairs above U+FFFF), as the API asks, since a
// header value is not reliably UTF-8 on its way.
std::string dropbox_api_arg(const nlohmann::json& argument);

DropboxClient new_dropbox_client(std::shared_ptr<net::HttpClient> http, DropboxEndpoints endpoints,
                                 std::string access_token);

// The whole account is the empty path.
Result<DropboxListFolderResult> dropbox_list_folder(const DropboxClient& client,
                                                         std::string_view path, bool recursive);
Result<void> dropbox_delete(const DropboxClient& client, std::string_view path);
Result<void> dropbox_move(const DropboxClient& client, std::string_view from_path,
                               std::string_view to_path);
// Copies an item inside the account (never renamed on a clash, which Dropbox refuses with 409);
// answers the new file, or none when the copy is a folder.
Result<std::optional<DropboxFileMetadata>> dropbox_copy(const DropboxClient& client,
                                                             std::string_view from_path,
                                                             std::string_view to_path);
Result<DropboxUserInfo> dropbox_get_current_account(const DropboxClient& client);
// Streams the file's content into a new temporary file for the name (create_cloud_temp_file);
// the caller owns the file. A failure leaves no file. `tap`, if any, takes the body as it is
// written.
Result<std::filesystem::path> dropbox_download_to_temp(const DropboxClient& client,
                                                       std::string_view path,
                                                       std::string_view file_name,
                                                       net::BodyTap* tap = nullptr);
// The "Dropbox-API-Arg" of an upload: mode "add" or "overwrite", never renamed or muted; "add"
// refuses any file already at the path, even one of the same content.
nlohmann::json dropbox_upload_arg(std::string_view path, bool add);

}  // namespace kendrivel::cloud
