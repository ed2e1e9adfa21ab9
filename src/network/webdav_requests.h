// The protocol layer of WebDAV: every request of the connector is sent here, with the source's
// client and Basic credentials; a status that is no success becomes an Error; PROPFIND
// yields the entries of a folder, and one folder level is listed for the walk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "network/client_pair.h"
#include "network/connector.h"
#include "network/webdav_config.h"

namespace kendrivel::network {

using WebDavClients = ConnectorClients;

// A RemoteEntry of a listing with the entity tag the server reported for it.
struct DavEntry {
  RemoteEntry entry;
  std::optional<std::string> etag;
};

inline constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<propfind xmlns=\"DAV:\"><prop><resourcetype/><getcontentlength/><getlastmodified/>"
    "<getetag/></prop></propfind>";

// "{method} (HTTP {status})" under the kind the status stands for.
Error webdav_status_error(int status, std::string_view method,
                          std::optional<std::chrono::seconds> retry_after = std::nullopt);
// webdav_status_error of the answer's status, with the wait its Retry-After asks for.
Error webdav_answer_error(const net::Response& response, std::string_view method);

// Whether a request that changes the server (PUT, MKCOL, COPY, MOVE, DELETE) took effect: a 2xx
// other than 207. RFC 4918 servers answer 207 Multi-Status when members of the request failed
// (Apache does so for a PUT into a folder that another client has locked).
bool webdav_change_applied(int status);

// The error of a change that did not take effect: webdav_status_error of the status of the
// member that failed, as a 207 or 424 multistatus body names it (a 423 of a locked file), or of
// the reply's own status.
Error webdav_change_error(const net::Response& response, std::string_view method);

// Sends the request to the source's server with its credentials and client, no redirect
// followed; a failure to get an answer is classified.
Result<net::Response> send_webdav(const WebDavClients& clients, const WebDavConfig& config,
                                         net::Request request);

// The entries of a PROPFIND of the URL with the depth, in reply order; 404 is kNotFound with
// the URL.
Result<std::vector<DavEntry>> propfind(const WebDavClients& clients,
                                              const WebDavConfig& config, const net::Url& url,
                                              std::string_view depth);

struct FolderLevel {
  std::vector<DavEntry> children;  // without the folder itself and temporary upload names
  std::vector<std::string> leftovers;  // the abandoned temporary upload names among them
  std::optional<std::string> own_etag;
};

// One folder listed with Depth 1.
Result<FolderLevel> list_folder_level(const WebDavClients& clients,
                                             const WebDavConfig& config, std::string_view path);

// "/a/b" for "a/b/", "" for "/".
std::string normalized_path(std::string_view path);

}  // namespace kendrivel::network
