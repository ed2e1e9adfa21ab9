// Readers of WebDAV replies (RFC 4918): the multistatus body of a PROPFIND, one record per
// response, read in one pass with a pull reader; the href of a response mapped back to a path of
// the source; HTTP dates; and the refusal of Depth infinity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.h"
#include "network/network_error.h"

namespace kendrivel::network {

struct MultistatusResponse {
  std::string href;  // trimmed, never empty
  std::optional<uint64_t> content_length;
  std::optional<std::string> last_modified;  // as sent, trimmed
  std::optional<std::string> etag;           // as sent (quotes, W/), trimmed; absent when empty
  bool is_collection = false;
};

// The responses that have a propstat of a 2xx status, in document order. Elements are matched
// by local name, whatever their prefix or namespace. An empty body is an empty list.
Result<std::vector<MultistatusResponse>> parse_multistatus(std::string_view body);

struct HrefPath {
  enum class Outcome { kPath, kOutsideRoot, kUnaddressable };
  Outcome outcome = Outcome::kOutsideRoot;
  std::string path;  // with kPath: "" for the root, else "/a/b"
};

// The source path an href names: resolved against the request URL, it must share the root's
// origin and begin with the root's encoded path. A name holding an encoded "/" cannot be
// addressed and is logged.
HrefPath href_to_relative_path(const net::Url& root_url, const net::Url& request_url,
                               std::string_view href);

// An IMF-fixdate ("Tue, 15 Apr 2025 10:00:00 GMT") as Unix seconds; anything else is none.
std::optional<int64_t> parse_http_date(std::string_view text);

// The status of the member that made a change fail, from the multistatus body of a 207 or 424
// reply: the first status outside 2xx other than 424 (which only points at another member's
// failure, such as the 423 of a locked one), else 424 when that is all there is; none when the
// body names no failure or cannot be read.
std::optional<int> failed_member_status(std::string_view body);

// Whether the body holds the propfind-finite-depth precondition of a server refusing Depth
// infinity.
bool has_finite_depth_precondition(std::string_view body);

}  // namespace kendrivel::network
