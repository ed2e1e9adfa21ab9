/*
 * Builds, sends and interprets the connector's WebDAV requests. send_webdav adds the credentials
 * and picks the client. propfind runs on top of it, reads the multistatus body and maps each href
 * to a source path, and list_folder_level splits that result into children, leftovers and the
 * folder's own ETag. Replies without success become an Error through webdav_status_error, which
 * picks the kind, while webdav_change_error first looks inside the body for the member that
 * failed. No state is kept between calls.
 */
#include "network/webdav_requests.h"

#include <spdlog/spdlog.h>

#include "net/retry_policy.h"
#include "network/digests.h"
#include "network/webdav_multistatus.h"
#include "util/clock.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// The text after the last slash: "/a/b" gives "b". The root's empty path has no slash and gives an
// empty name.
std::string name_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == path.npos ? path : path.substr(slash + 1));
}

}  // namespace

// The kind comes from the status alone, and a status not listed here stays kOther. The status and
// the wait also travel in the error as data, so a caller need not parse the message.
Error webdav_status_error(int status, std::string_view method,
                          std::optional<std::chrono::seconds> retry_after) {
  Kind kind = Kind::kOther;
  switch (status) {
    case 401:
      kind = Kind::kAuthenticationFailed;
      break;
    case 403:
      kind = Kind::kPermissionDenied;
      break;
    case 404:
      kind = Kind::kNotFound;
      break;
    case 405:
    case 409:
    case 412:
    case 423:
      kind = Kind::kConflict;
      break;
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      kind = Kind::kTemporary;
      break;
    case 507:
      kind = Kind::kInsufficientStorage;
      break;
    default:
      break;
  }
  return network_error(kind, fmt::format("{} (HTTP {})", method, status),
                       {static_cast<uint16_t>(status), retry_after});
}

bool webdav_change_applied(int status) { return net::is_success(status) && status != 207; }

// A 207 or 424 speaks for several members, so the body is asked first: a 207 naming a 423 member
// becomes kConflict with HTTP 423. When the body names no failure, the reply's own status is used.
Error webdav_change_error(const net::Response& response, std::string_view method) {
  std::optional<int> member;
  if (response.status == 207 || response.status == 424) {
    member = failed_member_status(response.body);
  }
  if (member) return webdav_status_error(*member, method);
  return webdav_answer_error(response, method);
}

Error webdav_answer_error(const net::Response& response, std::string_view method) {
  // The current time is passed along because Retry-After may hold a date instead of a number of
  // seconds.
  return webdav_status_error(response.status, method,
                             net::retry_after(response.headers, std::chrono::system_clock::now()));
}

Result<net::Response> send_webdav(const WebDavClients& clients, const WebDavConfig& config,
                                         net::Request request) {
  // The request was taken by value, so the credentials are added to this copy and not to a request
  // the caller keeps.
  request.headers.push_back(
      {"Authorization", "Basic " + base64(config.username + ":" + config.password)});
  bound_request(request, config.cancellation);
  // The request carries the Authorization header, so it must not be replayed to wherever a
  // redirect points. A 3xx reply comes back as it is and fails the callers' success check.
  request.redirects = net::RedirectRule::none();
  net::HttpClient& client =
      config.allow_untrusted_cert ? *clients.trusting : *clients.verifying;
  ASSIGN_OR_RETURN(net::Response response, client.send(request), classify_tls_error);
  return response;
}

Result<std::vector<DavEntry>> propfind(const WebDavClients& clients,
                                              const WebDavConfig& config, const net::Url& url,
                                              std::string_view depth) {
  const std::string url_text = url.text();
  auto response = send_webdav(clients, config,
                              {.method = "PROPFIND",
                               .url = url_text,
                               .headers = {{"Depth", std::string(depth)},
                                           {"Content-Type", "application/xml; charset=utf-8"}},
                               .body = std::string(kPropfindBody)});
  if (!response) return std::unexpected(response.error());
  // Checked ahead of the general error so that the message names the URL that is missing.
  if (response->status == 404) return network_fail(Kind::kNotFound, url_text);
  if (!net::is_success(response->status)) {
    return std::unexpected(webdav_answer_error(*response, "PROPFIND"));
  }
  ASSIGN_OR_RETURN(auto responses, parse_multistatus(response->body));

  std::vector<DavEntry> entries;
  entries.reserve(responses.size());
  size_t dropped = 0;
  size_t skipped = 0;
  for (MultistatusResponse& found : responses) {
    // The href is resolved against the URL of this request, not the root, since a server may send
    // relative hrefs.
    HrefPath mapped = href_to_relative_path(config.root_url, url, found.href);
    if (mapped.outcome == HrefPath::Outcome::kOutsideRoot) {
      ++dropped;
      continue;
    }
    if (mapped.outcome == HrefPath::Outcome::kUnaddressable) {
      ++skipped;
      continue;
    }
    DavEntry dav;
    // The name is copied out before the next line moves the path away.
    dav.entry.name = name_of(mapped.path);
    dav.entry.path = std::move(mapped.path);
    dav.entry.is_dir = found.is_collection;
    if (!found.is_collection) dav.entry.size = found.content_length;
    if (found.last_modified) dav.entry.modified = parse_http_date(*found.last_modified);
    dav.etag = std::move(found.etag);
    entries.push_back(std::move(dav));
  }
  if (dropped > 0) {
    spdlog::warn(
        "webdav: PROPFIND {} \u2014 dropped {}/{} entries whose href falls outside the source "
        "root ({}). Check the Server URL and base folder.",
        url_text, dropped, responses.size(), config.root_url.text());
  }
  if (skipped > 0) {
    spdlog::info(
        "webdav: PROPFIND {} \u2014 skipped {}/{} entries whose names cannot be addressed "
        "unambiguously",
        url_text, skipped, responses.size());
  }
  return entries;
}

// Strips all slashes at both ends and puts one back in front: "//a/b/" gives "/a/b". This is the
// form href_to_relative_path produces, so the two can be compared directly.
std::string normalized_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.empty() ? std::string() : "/" + std::string(path);
}

Result<FolderLevel> list_folder_level(const WebDavClients& clients,
                                             const WebDavConfig& config, std::string_view path) {
  ASSIGN_OR_RETURN(auto url, guard_within_root(config.root_url, path, true));
  ASSIGN_OR_RETURN(auto entries, propfind(clients, config, url, "1"));
  const std::string own = normalized_path(path);
  const int64_t now = unix_now();
  FolderLevel level;
  level.children.reserve(entries.size());
  for (DavEntry& dav : entries) {
    // A Depth 1 reply lists the folder itself beside its children, and only the path tells them
    // apart.
    if (dav.entry.path == own) {
      level.own_etag = std::move(dav.etag);
    } else if (!dav.entry.path.ends_with(kTemporaryUploadSuffix)) {
      level.children.push_back(std::move(dav));
    } else if (!dav.entry.is_dir && is_abandoned_upload(dav.entry.path, dav.entry.modified, now)) {
      // A temporary name that is a folder, or an upload not yet abandoned, lands in neither list.
      level.leftovers.push_back(std::move(dav.entry.path));
    }
  }
  return level;
}

}  // namespace kendrivel::network
