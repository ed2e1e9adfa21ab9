#include "cloud/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.h"

namespace kendrivel::cloud {

namespace {

using std::chrono::milliseconds;

constexpr int kBindAttempts = 5;
constexpr milliseconds kPause{100};
constexpr milliseconds kReadTimeout{5000};
constexpr size_t kRequestLineLimit = 8 * 1024;

constexpr std::string_view kFont =
    "font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";

std::string success_page() {
  return fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Kendrivel - Authentication Successful</title>\n<style>\n"
      "body {{ {}; display: flex; align-items: center; justify-content: center; height: 100vh; "
      "margin: 0; background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); color: white; }}\n"
      ".container {{ text-align: center; padding: 2rem; background: rgba(255,255,255,0.1); "
      "border-radius: 1rem; backdrop-filter: blur(10px); }}\n"
      "h1 {{ margin-bottom: 0.5rem; }}\np {{ opacity: 0.9; }}\n</style>\n</head>\n<body>\n"
      "<div class=\"container\">\n<h1>Authentication Successful</h1>\n"
      "<p>You can close this window and return to Kendrivel.</p>\n</div>\n</body>\n</html>\n",
      kFont);
}

// `message` is one of this file's fixed texts, never text from the request.
std::string error_page(std::string_view message) {
  return fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Kendrivel - Authentication Error</title>\n<style>\n"
      "body {{ {}; display: flex; align-items: center; justify-content: center; height: 100vh; "
      "margin: 0; background: #f44336; color: white; }}\n"
      ".container {{ text-align: center; padding: 2rem; }}\n</style>\n</head>\n<body>\n"
      "<div class=\"container\">\n<h1>Authentication Error</h1>\n<p>{}</p>\n</div>\n</body>\n"
      "</html>\n",
      kFont, message);
}

constexpr std::string_view kInvalidRequest = "Invalid callback request";
constexpr std::string_view kSignInFailed =
    "Kendrivel could not finish connecting your account. Return to Kendrivel to see why.";

void send_page(int fd, bool success, std::string_view message) {
  const std::string page = success ? success_page() : error_page(message);
  const std::string response = fmt::format(
      "{}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request", page.size(), page);
  size_t sent = 0;
  while (sent < response.size()) {
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away; nothing more to tell it
    sent += static_cast<size_t>(n);
  }
  // The request's rest (headers, a body) is never read; a half close lets the browser read the
  // answer before the socket closes.
  ::shutdown(fd, SHUT_WR);
}

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// The request line, up to and including its line feed; nullopt when the read fails, times out,
// or the line is longer than the limit.
std::optional<std::string> read_request_line(int fd) {
  std::string line;
  char buffer[1024];
  const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
  while (true) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd poll_fd{fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n < 0) return std::nullopt;
    if (n == 0) return line.empty() ? std::nullopt : std::optional(line);
    const std::string_view peeked(buffer, static_cast<size_t>(n));
    const size_t end = peeked.find('\n');
    const size_t take = end == std::string_view::npos ? peeked.size() : end + 1;
    // Only the request line is taken off the socket.
    if (::recv(fd, buffer, take, 0) != static_cast<ssize_t>(take)) return std::nullopt;
    line.append(buffer, take);
    if (line.size() > kRequestLineLimit) return std::nullopt;
    if (end != std::string_view::npos) return line;
  }
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The query of a GET of exactly `path`; nullopt for every other request.
std::optional<std::map<std::string, std::string, std::less<>>> callback_query(
    std::string_view line, std::string_view path) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  const std::string_view target = words[1];
  const size_t question = target.find('?');
  if (question == std::string_view::npos || target.substr(0, question) != path) {
    return std::nullopt;
  }
  std::map<std::string, std::string, std::less<>> query;
  std::string_view rest = target.substr(question + 1);
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      query.insert_or_assign(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return query;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<CloudError> PendingAuthorization::cancellation() const {
  if (!token.is_cancelled()) return std::nullopt;
  return abandoned->load() ? CloudError::auth_abandoned() : CloudError::auth_superseded();
}

uint16_t CallbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

std::string percent_decode_query_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      bytes += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 && hex_digit(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
      i += 2;
    } else {
      bytes += value[i];
    }
  }
  return lossy_utf8(bytes);
}

CloudResult<CallbackListener> bind_callback_listener(uint16_t port) {
  std::string last_failure;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPause);
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
      last_failure = fmt::format("Failed to create socket: {}", os_error(errno));
      continue;
    }
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      last_failure = fmt::format("Failed to set SO_REUSEADDR: {}", os_error(errno));
      continue;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      last_failure = fmt::format("Failed to bind callback server: {}", os_error(errno));
      continue;
    }
    if (::listen(socket.get(), 1) != 0) {
      last_failure = fmt::format("Failed to listen: {}", os_error(errno));
      continue;
    }
    return CallbackListener(std::move(socket));
  }
  return std::unexpected(CloudError::token_exchange(last_failure));
}

CloudResult<CallbackRequest> wait_for_callback(const CallbackListener& listener,
                                               std::chrono::milliseconds limit,
                                               const PendingAuthorization& pending,
                                               std::string_view path) {
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(
        CloudError::token_exchange(fmt::format("Server config error: {}", os_error(errno))));
  }
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (std::optional<CloudError> cancelled = pending.cancellation()) {
      return std::unexpected(*cancelled);
    }
    if (std::chrono::steady_clock::now() - start > limit) {
      return std::unexpected(CloudError::auth_incomplete());
    }
    UniqueFd connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      std::this_thread::sleep_for(kPause);
      continue;
    }
    std::optional<std::string> line = read_request_line(connection.get());
    if (!line) continue;  // closed without an answer
    auto query = callback_query(*line, path);
    if (!query) {
      send_page(connection.get(), false, kInvalidRequest);
      continue;
    }
    if (auto error = query->find("error"); error != query->end()) {
      send_page(connection.get(), false, kSignInFailed);
      if (error->second == "access_denied") return std::unexpected(CloudError::auth_declined());
      auto description = query->find("error_description");
      return std::unexpected(CloudError::token_exchange(
          description != query->end() ? percent_decode_query_value(description->second)
                                      : error->second));
    }
    auto code = query->find("code");
    auto state = query->find("state");
    if (code == query->end() || state == query->end()) {
      send_page(connection.get(), false, kInvalidRequest);
      continue;
    }
    return CallbackRequest{percent_decode_query_value(code->second),
                           percent_decode_query_value(state->second), std::move(connection)};
  }
}

void answer_callback(CallbackRequest& request, bool succeeded) {
  if (request.browser.get() < 0) return;
  send_page(request.browser.get(), succeeded, kSignInFailed);
  request.browser.reset();
}

}  // namespace kendrivel::cloud
