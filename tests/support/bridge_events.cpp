/*
 * Reads a Server-Sent Events stream from a raw loopback socket and records its messages in a sink.
 * The constructor connects, sends the request and checks the response head on the caller's thread;
 * only then does it start the reader thread, which first handles the bytes that came in behind the
 * head. Callers that wait poll the sink and an atomic flag. The destructor shuts the socket down
 * to wake the reader, and joins it before closing the descriptor.
 */
#include "support/bridge_events.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace kendrivel::testing {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Reads errno, so it has to be called before close(), which may overwrite it.
std::runtime_error socket_error(std::string_view what) {
  return std::runtime_error(fmt::format("event stream: {}: {}", what, std::strerror(errno)));
}

// Records the message of one block of lines (without its blank line); true for ": connected".
bool take_message(std::string_view block, RecordingEventSink& sink) {
  std::string data;
  bool connected = false;
  bool has_data = false;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.starts_with(':')) {
      connected = connected || line == ": connected";
    } else if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      // Several data lines make one message, joined by line breaks: "data: a" and "data: b" give
      // "a\nb". The flag, not the text, marks the first line, because a data line may be empty.
      if (has_data) data += '\n';
      data += line;
      has_data = true;
    }
  }
  if (!has_data) return connected;
  // Parsing without exceptions turns bad JSON into a discarded value, which fails the is_object
  // test and is recorded as unreadable; a throw here would end the reader thread and with it the
  // process.
  Json envelope = Json::parse(data, nullptr, false);
  if (envelope.is_object() && envelope.contains("event") && envelope["event"].is_string() &&
      envelope.contains("payload")) {
    sink.emit(envelope["event"].get<std::string>(), envelope["payload"]);
  } else {
    sink.emit("<unreadable>", data);
  }
  return connected;
}

// Takes the complete messages (each ends with a blank line) off the front of `buffer`; true
// when one of them was the comment ": connected".
bool take_sse_messages(std::string& buffer, RecordingEventSink& sink) {
  // With "data: 1\n\ndata: 2" in the buffer, the first message is recorded, start moves to 9, and
  // "data: 2" stays for the next read to complete.
  bool connected = false;
  size_t start = 0;
  for (size_t end; (end = buffer.find("\n\n", start)) != std::string::npos; start = end + 2) {
    // The call stands left of the ||, so messages after the connected comment are still taken.
    connected =
        take_message(std::string_view(buffer).substr(start, end - start), sink) || connected;
  }
  buffer.erase(0, start);
  return connected;
}

}  // namespace

BridgeEventStream::BridgeEventStream(uint16_t port, const std::string& token) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw socket_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const auto error = socket_error("connect");
    ::close(fd_);
    throw error;
  }
  const std::string request = fmt::format(
      "GET /events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: text/event-stream\r\n\r\n",
      token, port);
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that would end the test program.
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    const auto error = socket_error("send");
    ::close(fd_);
    throw error;
  }
  // The head first, so that a refusal is the constructor's failure and not a silent stream.
  std::string received;
  size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ::close(fd_);
      throw std::runtime_error("event stream: closed before the response head: " + received);
    }
    received.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = received.substr(0, head_end);
  if (!head.starts_with("HTTP/1.1 200") || head.find("text/event-stream") == std::string::npos) {
    ::close(fd_);
    throw std::runtime_error("event stream: refused: " + received);
  }
  // The last recv may have brought the first events along with the head. They must be in place
  // before the thread starts, since the reader moves them out.
  pending_ = received.substr(head_end + 4);
  reader_ = std::thread([this] { read_loop(); });
}

BridgeEventStream::~BridgeEventStream() {
  // Ends the blocked read; the descriptor is closed once the reader has left.
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

void BridgeEventStream::read_loop() {
  std::string buffer = std::move(pending_);
  for (;;) {
    // Runs before the first recv, so messages left over from the head do not wait for more
    // traffic. The flag is only ever set, never cleared.
    if (take_sse_messages(buffer, sink_)) connected_ = true;
    char chunk[16 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool BridgeEventStream::wait_connected(std::chrono::milliseconds timeout) const {
  return wait_until([this](const auto&) { return connected_.load(); }, timeout);
}

bool BridgeEventStream::wait_until(
    const std::function<bool(const std::vector<RecordedEvent>&)>& done,
    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a zero timeout still checks once.
    if (done(sink_.events())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string BridgeEventStream::dump() const {
  std::string text;
  for (const RecordedEvent& event : sink_.events()) {
    text += event.name + " " + event.payload.dump() + "\n";
  }
  return text;
}

}  // namespace kendrivel::testing
