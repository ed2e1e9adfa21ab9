/*
 * Lets a second start of the program ask the running one to show itself, over a Unix socket in the
 * data folder. The running instance calls listen once and then serve_next for each waiting client,
 * which runs the show callback and sends a fixed answer. The other side calls request_show, which
 * connects and waits for that exact answer until a deadline. Both sides reach the socket through
 * SocketAddress.
 */
#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/system_error.h"

namespace kendrivel::platform {
namespace {

constexpr const char* kSocketName = "kendrivel.sock";
constexpr std::string_view kShownAnswer = "shown\n";

// A data folder's path may be longer than a socket address holds (108 bytes): the socket is
// named through the folder opened once, /proc/self/fd/<n>/kendrivel.sock, which is always short.
class SocketAddress {
 public:
  static Result<SocketAddress> of(const std::filesystem::path& data_dir) {
    const int folder = ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      return std::unexpected(
          system_error(errno, "Failed to open " + data_dir.string() + ": " + std::strerror(errno)));
    }
    return SocketAddress(folder);
  }
  // The descriptor keeps its number when it moves, so the copied address text stays right; the
  // source gets -1 and does not close it.
  SocketAddress(SocketAddress&& other) noexcept
      : folder_(std::exchange(other.folder_, -1)), address_(other.address_) {}
  SocketAddress(const SocketAddress&) = delete;
  ~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }
  const char* path() const { return address_.sun_path; }

 private:
  explicit SocketAddress(int folder) : folder_(folder) {
    address_.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + kSocketName;
    // Copies the terminating zero too. Even a ten-digit descriptor gives 14 + 10 + 1 + 14 = 39
    // characters, well within the 108 bytes.
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
  }
  int folder_ = -1;
  sockaddr_un address_{};
};

Error socket_error(const std::string& what, int error_number) {
  return system_error(error_number, what + ": " + std::strerror(error_number));
}

}  // namespace

Result<InstanceChannel> InstanceChannel::listen(const std::filesystem::path& data_dir) {
  auto address = SocketAddress::of(data_dir);
  if (!address) return std::unexpected(std::move(address.error()));
  // The real path is kept for removing the file later, since the /proc/self/fd name stops working
  // when address closes its folder on return.
  const std::filesystem::path path = data_dir / kSocketName;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(socket_error("Failed to make a socket", errno));
  // Only the holder of the instance lock gets here: a socket file left there is stale.
  ::unlink(address->path());
  if (::bind(fd, address->get(), address->size()) != 0 || ::listen(fd, 8) != 0) {
    // Saved first, because close may change errno.
    const int error_number = errno;
    ::close(fd);
    return std::unexpected(socket_error("Failed to listen on " + path.string(), error_number));
  }
  return InstanceChannel(fd, path);
}

InstanceChannel::InstanceChannel(InstanceChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Closing a bound socket leaves its file behind, so the file is removed as well. A moved-from
// channel has -1 and must not touch the file that the new owner serves.
InstanceChannel::~InstanceChannel() {
  if (fd_ < 0) return;
  ::close(fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

// The listening socket does not block, so false comes back at once when no client waits, and a
// caller can repeat until then. A client of another user is closed without an answer but still
// counts as true.
bool InstanceChannel::serve_next(const std::function<void()>& show) const {
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client < 0) return false;
  // The data folder is private to its user; the check of the peer keeps it so if it is not.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid()) {
    // Runs before the answer is sent, so a client that reads the answer knows that the callback
    // has returned.
    show();
    // A few bytes into a fresh socket's empty buffer: the write does not block.
    (void)!::send(client, kShownAnswer.data(), kShownAnswer.size(), MSG_NOSIGNAL);
  }
  ::close(client);
  return true;
}

// A folder that cannot be opened, a refused connection and a missing or different answer all give
// kUnavailable; failing to make a socket gives the system's error instead.
Status request_show(const std::filesystem::path& data_dir, std::chrono::milliseconds timeout) {
  auto address = SocketAddress::of(data_dir);
  if (!address) {
    return fail(ErrorCode::kUnavailable, "No running Kendrivel: {}", address.error().message());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(socket_error("Failed to make a socket", errno));
  if (::connect(fd, address->get(), address->size()) != 0) {
    const int error_number = errno;
    ::close(fd);
    return fail(ErrorCode::kUnavailable, "No running Kendrivel answers on {}: {}",
                (data_dir / kSocketName).string(), std::strerror(error_number));
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A stream may deliver the six bytes in pieces, so they are gathered under one deadline for the
  // whole answer, not a fresh timeout for each read.
  while (answer.size() < kShownAnswer.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    // The time left is checked before the call because poll takes a negative timeout as no limit.
    // Less than a millisecond rounds down to 0 and ends the wait.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (answer != kShownAnswer) {
    return fail(ErrorCode::kUnavailable, "The running Kendrivel did not answer within {} ms",
                timeout.count());
  }
  return {};
}

}  // namespace kendrivel::platform
