#include "cloud/provider_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/private_temp.h"
#include "platform/system_error.h"
#include "util/unique_fd.h"

namespace kendrivel::cloud {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool segment_char(unsigned char c) {
  return unreserved(c) || std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                              std::string_view::npos;
}

template <typename Keep>
std::string percent_encode(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

}  // namespace

std::string percent_encode_all(std::string_view text) { return percent_encode(text, unreserved); }

std::string percent_encode_segment(std::string_view text) {
  return percent_encode(text, segment_char);
}

net::Request bearer_request(std::string method, std::string url, std::string_view access_token) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", access_token)});
  request.timeouts.connect = kProviderConnectTimeout;
  request.timeouts.total = kProviderRequestTimeout;
  request.redirects = net::RedirectRule::follow(10);
  return request;
}

CloudResult<net::Response> send_provider_request(net::HttpClient& http,
                                                 const net::Request& request) {
  auto response = http.send(request);
  if (!response) return std::unexpected(CloudError::network(response.error().message()));
  return std::move(*response);
}

CloudResult<net::Response> send_content_request(net::HttpClient& http,
                                                const net::Request& request) {
  auto response = http.send(request);
  if (!response) {
    if (response.error().code() == ErrorCode::kDeadlineExceeded) {
      return std::unexpected(CloudError::network("Request timed out"));
    }
    return std::unexpected(CloudError::network(response.error().message()));
  }
  return std::move(*response);
}

CloudResult<std::filesystem::path> write_cloud_temp_file(std::string_view file_name,
                                                         std::string_view bytes) {
  auto refuse = [](std::string_view why) {
    return std::unexpected(CloudError::api(0, fmt::format("Failed to write temp file: {}", why)));
  };
  if (file_name.find('/') != std::string_view::npos ||
      file_name.find('\0') != std::string_view::npos) {
    return refuse("the file name is not a plain name");
  }
  auto folder = platform::private_temp_dir();
  if (!folder) return refuse(folder.error().message());
  std::filesystem::path path = *folder / fmt::format("kendrivel_cloud_{}", file_name);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return refuse(platform::last_system_error().message());
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(platform::last_system_error().message());
    }
    written += static_cast<size_t>(n);
  }
  return path;
}

}  // namespace kendrivel::cloud
