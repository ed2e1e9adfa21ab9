// The Microsoft Graph v1.0 client of one signed-in OneDrive account: its identity, items by
// path, deletion, rename and move, downloads to a temporary file and folder listings. Each call
// sends its requests once, with the account's token, and sorts a non-success answer with
// check_graph_response; it never refreshes the token, waits or retries.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/graph_records.h"
#include "net/http_client.h"
#include "util/event_sink.h"

namespace kendrivel::cloud {

inline constexpr std::string_view kGraphBaseUrl = "https://graph.microsoft.com/v1.0";

class GraphClient {
 public:
  // `base_url` is the Graph v1.0 base without a trailing "/" (kGraphBaseUrl, or a test's server).
  GraphClient(std::shared_ptr<net::HttpClient> http, std::string base_url, std::string access_token)
      : http_(std::move(http)), base_url_(std::move(base_url)), token_(std::move(access_token)) {}

  const std::string& base_url() const { return base_url_; }

  // A request to `url` that carries the token, for the operations that send Graph requests of
  // their own.
  net::Request request(std::string method, std::string url) const;
  // Sends it; a failure to send is Network. The answer is returned whatever its status.
  Result<net::Response> send(const net::Request& request) const;
  // The same for a content transfer, whose time-out is Network "Request timed out".
  Result<net::Response> send_content(const net::Request& request) const;

 private:
  std::shared_ptr<net::HttpClient> http_;
  std::string base_url_;
  std::string token_;
};

// A client of the account for `access_token` at the Graph base.
GraphClient new_graph_client(std::shared_ptr<net::HttpClient> http, std::string base_url,
                             std::string access_token);

// A drive path for a URL: every leading "/" dropped, then each "/"-separated name
// percent-encoded as one path segment, the "/" between them kept.
std::string encode_graph_path(std::string_view path);

// The URL of an item: a reference that begins with "/" is a path from the drive root, anything
// else an item id (encoded as one path segment, so that an id can never reach another path).
std::string item_url(const GraphClient& client, std::string_view reference);

// {"item":{"@microsoft.graph.conflictBehavior":"fail"|"replace"}}
Json upload_session_body(bool fail_if_exists);

Result<MeResponse> get_me(const GraphClient& client);
Result<DriveItem> get_item_by_path(const GraphClient& client, std::string_view path);
Result<void> delete_item(const GraphClient& client, std::string_view item_id);
// Renames (new name), moves (new parent id) or both; with neither it still sends "{}".
Result<void> update_item(const GraphClient& client, std::string_view reference,
                              const std::optional<std::string>& new_name,
                              const std::optional<std::string>& new_parent_id);
// Copies an item into a folder (under a new name when given). Graph runs the copy as a job whose
// monitor address is polled, at most 30 times (0.5 s, then 1 s apart), until it reports the new
// item; the token goes only to the Graph service's own origin, never to a monitor or a redirect
// elsewhere. `pause` waits between polls (a test's may return at once).
Result<DriveItem> copy_drive_item(const GraphClient& client, std::string_view item_id,
                                       std::string_view folder_id,
                                       const std::optional<std::string>& new_name,
                                       const std::function<void(std::chrono::milliseconds)>& pause);
// The pause of copy_drive_item: the calling thread sleeps.
void sleep_between_polls(std::chrono::milliseconds wait);

// Streams the item's content into a new temporary file for the name (create_cloud_temp_file);
// the caller owns the file. A failure leaves no file. `tap`, if any, takes the body as it is
// written.
Result<std::filesystem::path> download_item_to_temp(const GraphClient& client,
                                                    std::string_view item_id,
                                                    std::string_view file_name,
                                                    net::BodyTap* tap = nullptr);
// Every child of a folder ("", "/" and "root" are the drive root; a reference beginning with "/"
// a path; else an item id), all pages in order. Elements that are not drive items are skipped.
Result<std::vector<DriveItem>> list_children(const GraphClient& client,
                                                  std::string_view folder_reference);

}  // namespace kendrivel::cloud
