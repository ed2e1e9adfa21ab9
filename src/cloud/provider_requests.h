// What the Microsoft Graph and Dropbox clients share: requests that carry the account's token
// with the providers' time-outs, sending them with failures as Network errors, and the
// temporary file a download is written to.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"
#include "net/http_client.h"

namespace kendrivel::cloud {

inline constexpr std::chrono::seconds kProviderConnectTimeout{10};
inline constexpr std::chrono::seconds kProviderRequestTimeout{60};
inline constexpr std::chrono::seconds kContentTransferTimeout{300};

// A request with "Authorization: Bearer <token>" and the providers' time-outs; redirects are
// followed (the HTTP client keeps the token at the request's own origin).
net::Request bearer_request(std::string method, std::string url, std::string_view access_token);

// Sends the request: the answer whatever its status, or Network with the HTTP client's text
// (whose URLs are redacted).
CloudResult<net::Response> send_provider_request(net::HttpClient& http,
                                                 const net::Request& request);

// A content download: as send_provider_request, but a time-out is "Request timed out".
CloudResult<net::Response> send_content_request(net::HttpClient& http,
                                                const net::Request& request);

// Writes a downloaded body to "kendrivel_cloud_<file name>" in the private temporary folder,
// replacing a file of that name; answers its path. A name that would leave the folder (one with
// a "/" or a NUL byte) is refused.
CloudResult<std::filesystem::path> write_cloud_temp_file(std::string_view file_name,
                                                         std::string_view bytes);

// Percent-encodes every byte but ASCII letters, digits and "-._~": a path for a URL, with "/"
// encoded too.
std::string percent_encode_all(std::string_view text);

// Percent-encodes a text as one path segment: what RFC 3986 allows in a segment ("!", "$", "'",
// ":", "@", ...) stays, "/", "?", "#", "%", blanks and non-ASCII bytes are encoded.
std::string percent_encode_segment(std::string_view text);

}  // namespace kendrivel::cloud
