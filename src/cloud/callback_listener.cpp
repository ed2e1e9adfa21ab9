/*
 * Runs the loopback end of a browser sign-in: it reads HTTP request heads from several local
 * connections at once and picks out the redirect that carries the expected state. The listener
 * comes from bind_callback_listener and goes to wait_for_callback, which polls, feeds ready
 * connections through read_more and passes complete heads to judge. A rejected request gets the
 * error page and the loop goes on; a provider error, a cancellation or the time limit ends it with
 * an Error. An accepted code leaves with its connection still open in a BrowserReply, which later
 * sends the page for the outcome.
 */
#include "cloud/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "util/utf8.h"

namespace kendrivel::cloud {

namespace {

using std::chrono::milliseconds;

constexpr int kBindAttempts = 5;
constexpr milliseconds kPause{100};
// Counted from the accept and not extended by arriving bytes, so a caller that sends one byte at a
// time still loses its place after 5 s.
constexpr milliseconds kReadTimeout{5000};
constexpr size_t kRequestHeadLimit = 8 * 1024;
constexpr size_t kConnectionLimit = 16;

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
  // The message goes into the HTML without escaping, which is why it has to be a fixed text.
  // Literal CSS braces are doubled because fmt reads a single one as an argument.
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
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the process.
    const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away; nothing more to tell it
    sent += static_cast<size_t>(n);
  }
  // A request body is never read; a half close lets the browser read the answer before the
  // socket closes.
  ::shutdown(fd, SHUT_WR);
}

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell a
// local caller how much of the state it guessed. It needs equal lengths, hence the size check
// first.
bool same_secret(std::string_view expected, std::string_view got) {
  return expected.size() == got.size() &&
         CRYPTO_memcmp(expected.data(), got.data(), expected.size()) == 0;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes come first because std::equal reads as many characters of `b` as `a` has. The casts
  // matter because std::tolower is undefined for most negative values, which a plain char can
  // hold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// One accepted connection whose request head is being read.
struct Connection {
  UniqueFd fd;
  std::chrono::steady_clock::time_point deadline;
  std::string head;
};

enum class ReadState { kPending, kComplete, kDropped };

// Takes what the connection has sent off the socket, but nothing after the blank line that ends
// the head: a body is never read. The head is complete at that line or at the end of the stream.
ReadState read_more(Connection& connection) {
  char buffer[1024];
  // Peeks first, so that the position of the blank line is known before anything is taken;
  // MSG_DONTWAIT keeps one silent connection from holding up the others.
  const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? ReadState::kPending
                                                                       : ReadState::kDropped;
  }
  if (n == 0) return connection.head.empty() ? ReadState::kDropped : ReadState::kComplete;
  const std::string_view peeked(buffer, static_cast<size_t>(n));
  // The end of the head may straddle the bytes already taken and the peeked ones.
  const size_t kept = std::min<size_t>(connection.head.size(), 3);
  // Three kept bytes are enough, one less than the longest end mark. If the head so far ends in
  // "\r\n\r" and "\n" arrives next, the window finds the whole mark at 0.
  std::string window = connection.head.substr(connection.head.size() - kept);
  window.append(peeked);
  size_t take = peeked.size();
  bool complete = false;
  for (std::string_view blank : {"\r\n\r\n", "\n\n"}) {
    if (const size_t at = window.find(blank); at != std::string::npos) {
      // Turns a window position into a count of peeked bytes by leaving out the kept ones: with 3
      // kept, a mark of 4 found at 0 gives 0 + 4 - 3 = 1, so just one byte is taken.
      const size_t end = at + blank.size() - kept;
      if (!complete || end < take) take = end;
      complete = true;
    }
  }
  // Repeats the read without MSG_PEEK, now for exactly the bytes of the head. They were just seen
  // in the socket, so a different count is treated as a broken connection.
  if (::recv(connection.fd.get(), buffer, take, MSG_DONTWAIT) != static_cast<ssize_t>(take)) {
    return ReadState::kDropped;
  }
  connection.head.append(buffer, take);
  // Checked before completeness is reported, so a head of 8193 bytes is dropped even if it ends
  // properly, while one of 8192 passes.
  if (connection.head.size() > kRequestHeadLimit) return ReadState::kDropped;
  return complete ? ReadState::kComplete : ReadState::kPending;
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

// Whether the head names this listener as its only Host. A page of another site that the
// browser was made to send here (DNS rebinding) names that site's host instead.
bool addressed_here(std::string_view head, uint16_t port) {
  std::optional<std::string_view> host;
  // Starts at the first line feed, which skips the request line; a colon in its target is not
  // mistaken for a header.
  size_t line_start = head.find('\n');
  while (line_start != std::string_view::npos) {
    const size_t line_end = head.find('\n', line_start + 1);
    const std::string_view line =
        head.substr(line_start + 1, line_end == std::string_view::npos
                                        ? std::string_view::npos
                                        : line_end - line_start - 1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && equals_ignoring_case(trimmed(line.substr(0, colon)), "host")) {
      // A second Host line makes the request ambiguous, so it is refused even if both values
      // agree.
      if (host) return false;
      host = trimmed(line.substr(colon + 1));
    }
    line_start = line_end;
  }
  if (!host) return false;
  const std::string with_port = fmt::format(":{}", port);
  return equals_ignoring_case(*host, "localhost" + with_port) || *host == "127.0.0.1" + with_port;
}

using Query = std::map<std::string, std::string, std::less<>>;

// The query of a GET of exactly `path`; nullopt for every other request.
std::optional<Query> callback_query(std::string_view line, std::string_view path) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  const std::string_view target = words[1];
  const size_t question = target.find('?');
  // The path is compared up to the question mark, so "/callback2?code=a" and a "/callback" without
  // a query are both refused.
  if (question == std::string_view::npos || target.substr(0, question) != path) {
    return std::nullopt;
  }
  // Values are stored still encoded, because decoding has to wait until the pairs are split: a
  // "%26" decoded earlier would be taken for a separator.
  Query query;
  std::string_view rest = target.substr(question + 1);
  while (true) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      // A repeated key keeps its last value: "code=a&code=b" leaves b. A piece without "=" is
      // skipped.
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

std::optional<Error> PendingAuthorization::cancellation() const {
  // The token decides whether there is a cancellation at all; the flag only chooses the reason.
  // Whoever abandons a sign-in therefore has to set `abandoned` before cancelling the token, or a
  // check in between reports it as superseded.
  if (!token.is_cancelled()) return std::nullopt;
  return abandoned->load() ? cloud_failure::auth_abandoned() : cloud_failure::auth_superseded();
}

// Asks the socket itself, so the answer is right even after a bind to port 0, where the system
// chooses the port. The value arrives in network byte order and is converted.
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
    // "a%2Fb+c" becomes "a/b c". An incomplete or invalid escape, such as "%2" at the end or
    // "%zz", falls through and is copied as it stands.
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

Result<CallbackListener> bind_callback_listener(uint16_t port) {
  std::string last_failure;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPause);
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
      last_failure = fmt::format("Failed to create socket: {}", os_error(errno));
      continue;
    }
    const int on = 1;
    // Without SO_REUSEADDR, connections of a recent sign-in that are still in TIME_WAIT could make
    // the bind fail with the address in use.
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
  return std::unexpected(cloud_failure::token_exchange(last_failure));
}

namespace {

// What one complete request head decides: nothing (the wait goes on) or the wait's outcome.
std::optional<Result<CallbackRequest>> judge(Connection& connection, uint16_t port,
                                                  std::string_view path, std::string_view state) {
  const std::string_view head = connection.head;
  std::optional<Query> query = callback_query(head.substr(0, head.find('\n')), path);
  // Dereferences `query`, so it may run only once that is known to hold a value; the line for the
  // state checks this itself.
  const auto given = [&](std::string_view key) -> std::optional<std::string> {
    auto found = query->find(key);
    if (found == query->end()) return std::nullopt;
    return percent_decode_query_value(found->second);
  };
  const std::optional<std::string> given_state = query ? given("state") : std::nullopt;
  // The state is checked before "error" and "code" are looked at; otherwise a local request with
  // "error=access_denied" could end the sign-in.
  if (!query || !addressed_here(head, port) || !given_state || !same_secret(state, *given_state)) {
    // Another program's request, a stale tab of an earlier sign-in, or a forgery: none of them
    // may end the sign-in that the user's browser is still finishing.
    send_page(connection.fd.get(), false, kInvalidRequest);
    return std::nullopt;
  }
  if (auto error = query->find("error"); error != query->end()) {
    send_page(connection.fd.get(), false, kSignInFailed);
    if (error->second == "access_denied") return std::unexpected(cloud_failure::auth_declined());
    return std::unexpected(cloud_failure::token_exchange(given("error_description").value_or(error->second)));
  }
  std::optional<std::string> code = given("code");
  if (!code) {
    send_page(connection.fd.get(), false, kInvalidRequest);
    return std::nullopt;
  }
  // The connection moves into the reply unanswered, so the browser keeps waiting until the caller
  // calls succeeded() or drops the request.
  return CallbackRequest{std::move(*code), BrowserReply(std::move(connection.fd))};
}

}  // namespace

Result<CallbackRequest> wait_for_callback(const CallbackListener& listener,
                                               std::chrono::milliseconds limit,
                                               const PendingAuthorization& pending,
                                               std::string_view path, std::string_view state) {
  // The listener must not block: the accept loop below runs until accept4 finds no one waiting,
  // and a blocking listener would stall there without seeing a cancellation or the limit.
  const int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(
        cloud_failure::token_exchange(fmt::format("Server config error: {}", os_error(errno))));
  }
  const uint16_t port = listener.port();
  const auto start = std::chrono::steady_clock::now();
  std::vector<Connection> connections;
  while (true) {
    if (std::optional<Error> cancelled = pending.cancellation()) {
      return std::unexpected(*cancelled);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - start > limit) return std::unexpected(cloud_failure::auth_incomplete());
    std::erase_if(connections, [&](const Connection& c) { return c.deadline <= now; });

    // Slot 0 is the listener and slot i + 1 belongs to connections[i], so `connections` must not
    // change between here and the loop that reads the results.
    std::vector<pollfd> polled{{listener.fd(), POLLIN, 0}};
    for (const Connection& c : connections) polled.push_back({c.fd.get(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), static_cast<int>(kPause.count())) <= 0) continue;

    // The connections first: the ones accepted below have nothing to read yet.
    std::vector<Connection> still_reading;
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        still_reading.push_back(std::move(connection));
        continue;
      }
      const ReadState read = read_more(connection);
      if (read == ReadState::kPending) still_reading.push_back(std::move(connection));
      if (read != ReadState::kComplete) continue;
      // A rejected request stays out of `still_reading`, so its connection closes when the list is
      // replaced. A decided outcome returns at once and closes the others.
      if (auto outcome = judge(connection, port, path, state)) return std::move(*outcome);
    }
    connections = std::move(still_reading);

    if ((polled[0].revents & POLLIN) == 0) continue;
    while (true) {
      UniqueFd accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted.valid()) {
        // Out of descriptors, say: the listener stays readable, so pause rather than spin.
        if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(kPause);
        break;
      }
      // Silent callers cannot crowd the browser out: the one waiting longest gives way.
      if (connections.size() == kConnectionLimit) connections.erase(connections.begin());
      connections.push_back({std::move(accepted), std::chrono::steady_clock::now() + kReadTimeout, {}});
    }
  }
}

BrowserReply::~BrowserReply() { answer(false); }

void BrowserReply::succeeded() { answer(true); }

void BrowserReply::answer(bool success) {
  // The connection is gone after a first answer or a move to another BrowserReply, so the
  // destructor that follows sends no second page.
  if (!connection_.valid()) return;
  send_page(connection_.get(), success, kSignInFailed);
  connection_.reset();
}

}  // namespace kendrivel::cloud
