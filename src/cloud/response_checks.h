// The sorting of a provider's non-success answer into one Error: 401 means sign in again
// (unless Dropbox names a missing permission), 429 means wait (as long as Retry-After says, in
// seconds or as a date), anything else is an API error with the service's own words (a 503 with
// its Retry-After). The checks only classify: they
// never wait, retry or send anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cloud/cloud_error.h"
#include "net/http_client.h"

namespace kendrivel::cloud {

// A Microsoft Graph answer: 401 AuthRequired, 429 RateLimited, else Api with the body unparsed.
Error check_graph_response(const net::Response& response);

// A Dropbox answer; `operation` names the request in the log ("files/get_metadata").
Error classify_dropbox_response(const net::Response& response, std::string_view operation);
// classify_dropbox_response for "a Dropbox request".
Error check_dropbox_response(const net::Response& response);

// A Dropbox 401 body: MissingScope when its error is tagged "missing_scope" (one error record is
// logged, since reconnecting cannot cure it), else AuthRequired.
Error classify_dropbox_auth_error(std::string_view body, std::string_view operation);

}  // namespace kendrivel::cloud
