// What the Microsoft Graph and Dropbox clients share: requests that carry the account's token
// with the providers' time-outs, sending them with failures as Network errors, and the
// temporary file a download is written to.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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
Result<net::Response> send_provider_request(net::HttpClient& http,
                                                 const net::Request& request);

// A content download: as send_provider_request, but a time-out is "Request timed out".
Result<net::Response> send_content_request(net::HttpClient& http, const net::Request& request);

// A new empty file of this user only for one download, "kendrivel_cloud_<6 random
// characters>_<file name>" in the private temporary folder, so that two downloads of one name
// never share a file and the name keeps its extension. A name that would leave the folder (one
// with a "/" or a NUL byte) is refused; one too long for the file system keeps only its
// extension ("download.<ext>").
Result<std::filesystem::path> create_cloud_temp_file(std::string_view file_name);

// Sends a content request whose success body streams into a new temporary file of
// create_cloud_temp_file, and answers the file's path; the caller owns the file. A failure to
// send, a non-success answer (sorted by `check`) or a body cut short leaves no file behind.
Result<std::filesystem::path> download_to_cloud_temp_file(
    const std::function<Result<net::Response>(const net::Request&)>& send,
    net::Request request, std::string_view file_name,
    const std::function<Error(const net::Response&)>& check);

}  // namespace kendrivel::cloud
