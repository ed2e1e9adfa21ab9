/*
 * Prepares requests that carry an account's token, sends them with transport failures turned into
 * cloud Network errors, and writes downloads to temporary files. An HTTP status is not judged when
 * sending; the download step does that, through the check its caller passes in. A download first
 * creates its file, then has the HTTP client write to that path, and removes the file again if
 * anything fails.
 */
#include "cloud/provider_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/private_temp.h"
#include "platform/system_error.h"
#include "util/test_hooks.h"
#include "util/unique_fd.h"

namespace kendrivel::cloud {

net::Request bearer_request(std::string method, std::string url, std::string_view access_token) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", access_token)});
  request.timeouts.connect = kProviderConnectTimeout;
  // A value from cloud_request_timeout() takes the place of the 60 s default. Callers may still
  // change the total afterwards, as `bound_by_deadline` does.
  request.timeouts.total = cloud_request_timeout().value_or(kProviderRequestTimeout);
  request.redirects = net::RedirectRule::follow(10);
  return request;
}

Result<net::Response> send_provider_request(net::HttpClient& http,
                                                 const net::Request& request) {
  auto response = http.send(request);
  if (!response) return std::unexpected(cloud_failure::network(response.error().message()));
  return std::move(*response);
}

Result<net::Response> send_content_request(net::HttpClient& http,
                                                const net::Request& request) {
  auto response = http.send(request);
  if (!response) {
    if (response.error().code() == ErrorCode::kDeadlineExceeded) {
      return std::unexpected(cloud_failure::network("Request timed out"));
    }
    return std::unexpected(cloud_failure::network(response.error().message()));
  }
  return std::move(*response);
}

Result<std::filesystem::path> create_cloud_temp_file(std::string_view file_name) {
  auto refuse = [](std::string_view why) {
    return std::unexpected(cloud_failure::api(0, fmt::format("Failed to write temp file: {}", why)));
  };
  if (file_name.find('/') != std::string_view::npos ||
      file_name.find('\0') != std::string_view::npos) {
    return refuse("the file name is not a plain name");
  }
  auto folder = platform::private_temp_dir();
  if (!folder) return refuse(folder.error().message());
  constexpr std::string_view kPrefix = "kendrivel_cloud_XXXXXX_";
  std::string name(file_name);
  // The prefix takes 23 bytes, so where NAME_MAX is 255 a name of up to 232 bytes is kept whole.
  if (kPrefix.size() + name.size() > NAME_MAX) {
    const std::string extension = std::filesystem::path(name).extension().string();
    // The extension includes its dot and is kept only below 32 bytes, so the replacement name is
    // certain to fit.
    name = extension.size() < 32 ? "download" + extension : "download";
  }
  std::string path = (*folder / fmt::format("{}{}", kPrefix, name)).string();
  // mkostemps needs the six X directly before the suffix, so the suffix also counts the underscore
  // after them: 6 for "a.txt".
  const int suffix = static_cast<int>(name.size() + 1);
  // Fills in the X's inside `path` itself and creates the file in the same step, so no other
  // process can take the name in between. The descriptor closes on return; the empty file stays.
  UniqueFd file(::mkostemps(path.data(), suffix, O_CLOEXEC));
  if (!file.valid()) return refuse(platform::last_system_error().message());
  return std::filesystem::path(std::move(path));
}

Result<std::filesystem::path> download_to_cloud_temp_file(
    const std::function<Result<net::Response>(const net::Request&)>& send,
    net::Request request, std::string_view file_name,
    const std::function<Error(const net::Response&)>& check) {
  auto path = create_cloud_temp_file(file_name);
  if (!path) return path;
  request.download_to = *path;
  auto response = send(request);
  Result<std::filesystem::path> result = *path;
  if (!response) {
    result = std::unexpected(std::move(response.error()));
  } else if (response->status < 200 || response->status > 299) {
    result = std::unexpected(check(*response));
  }
  if (!result) {
    std::error_code ignored;
    // The error code overload does not throw, and its outcome is dropped so that the caller gets
    // the failure that ended the download.
    std::filesystem::remove(*path, ignored);
  }
  return result;
}

}  // namespace kendrivel::cloud
