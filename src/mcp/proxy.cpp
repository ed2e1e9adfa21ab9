/*
 * Bridges standard input and output to a TCP server on the loopback address. The endpoint file
 * supplies the process id, port and token; once the process proves alive and the connection
 * stands, the token goes out as the first line and bytes are then copied both ways unchanged. The
 * first direction to end stops the other and settles the exit code. Errors go to standard error,
 * because standard output carries the server's bytes.
 */
#include "mcp/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/app_dirs.h"
#include "util/expected_macros.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace kendrivel::mcp {

const char* const kStartHint =
    "Start Kendrivel and enable the MCP server in Settings, then try again.";

namespace {

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL exists only for sockets, while standard output may be a pipe or a file and
    // needs write(). For that branch it is the SIG_IGN in run_mcp_proxy that turns a closed reader
    // into an EPIPE error instead of a fatal signal.
    ssize_t written = fd == STDOUT_FILENO ? ::write(fd, bytes.data(), bytes.size())
                                          : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // A call may take only part of the bytes: if 3000 of 8192 go out, the loop continues with the
    // other 5192.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Copies until the reader ends (success), `stop` becomes readable (success), or a read or write
// fails.
Status copy_stream(int from, int to, int stop) {
  std::array<char, 8192> buffer{};
  std::array<pollfd, 2> ready{
      {{.fd = from, .events = POLLIN, .revents = 0}, {.fd = stop, .events = POLLIN, .revents = 0}}};
  for (;;) {
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // Stop is tested first, so when both descriptors are ready the pending input is left unread.
    if (ready[1].revents != 0) return {};
    // Any event counts, not just POLLIN: a hangup or error must reach read(), which reports the
    // end or the cause. Testing POLLIN alone would spin on a bare hangup.
    if (ready[0].revents == 0) continue;
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (got == 0) return {};
    if (auto written = send_all(to, std::string_view(buffer.data(), static_cast<size_t>(got)));
        !written) {
      return written;
    }
  }
}

Result<UniqueFd> connect_loopback(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return fail(std::strerror(errno));
  }
  return fd;
}

Status proxy_stdio() {
  ASSIGN_OR_RETURN(auto endpoint, read_endpoint_file());
  if (!is_process_alive(endpoint.pid)) {
    return fail(
        "Kendrivel's MCP server is not running \u2014 {} is stale (it was written by process {}, "
        "which has exited). {}",
        kEndpointFileName, endpoint.pid, kStartHint);
  }
  // A live process id does not prove that the server listens, since the system may have given the
  // id to another process; hence the second hint at a stale file.
  auto socket = connect_loopback(endpoint.port);
  if (!socket) {
    return fail(
        "could not connect to the Kendrivel MCP server on port {} ({}). The endpoint file may be "
        "stale (app closed or crashed). {}",
        endpoint.port, socket.error().message(), kStartHint);
  }
  // Sent before either copy starts, so that no byte from standard input can precede the token.
  RETURN_IF_ERROR(send_all(socket->get(), endpoint.token + "\n"), "failed to send auth token");

  // Each direction blocks on its own thread, this one and a second; the first to end decides,
  // and wakes the other through the stop pipe, so that both have ended when this returns.
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0)
    return fail("cannot create a pipe: {}", std::strerror(errno));
  const UniqueFd stop_read(stop_pipe[0]);
  const UniqueFd stop_write(stop_pipe[1]);
  std::mutex mutex;  // guards outcome
  std::optional<Status> outcome;
  // Only the first caller stores its status and writes the byte. Nobody reads that byte, so the
  // pipe stays readable and the other direction sees it at its next poll.
  auto finish = [&](Status status) {
    std::lock_guard lock(mutex);
    if (outcome) return;
    outcome = std::move(status);
    (void)!::write(stop_write.get(), "x", 1);
  };
  const int fd = socket->get();
  {
    // The jthread joins at the end of this block, before the descriptors it uses are closed and
    // before outcome is read without the lock.
    std::jthread server_to_stdout([&] {
      auto copied = copy_stream(fd, STDOUT_FILENO, stop_read.get());
      finish(with_context(std::move(copied), "server->stdout pipe failed"));
    });
    auto copied = copy_stream(STDIN_FILENO, fd, stop_read.get());
    finish(with_context(std::move(copied), "stdin->server pipe failed"));
  }
  // Never empty here, as both directions have called finish by now.
  return *outcome;
}

}  // namespace

Result<EndpointInfo> read_endpoint_file() {
  auto data_dir = platform::app_data_dir();
  if (!data_dir) return fail("could not resolve the platform data directory");
  const auto path = endpoint_file_path(*data_dir);
  struct stat info {};
  // lstat does not follow a symbolic link, so a link fails the regular file test below.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return fail("Kendrivel's MCP server is not running (no {} at {}). {}", kEndpointFileName,
                  path.string(), kStartHint);
    }
    return fail("could not read {}: {}", path.string(), std::strerror(errno));
  }
  // The file holds the key to the catalogue: only the user's own private file is trusted.
  if (!S_ISREG(info.st_mode)) return fail("could not read {}: not a regular file", path.string());
  if (info.st_uid != ::geteuid()) {
    return fail("could not read {}: the file belongs to another user", path.string());
  }
  // Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
  if ((info.st_mode & 077) != 0) {
    return fail("could not read {}: the file is readable or writable by other users",
                path.string());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("could not read {}: {}", path.string(), std::strerror(errno));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (find_invalid_utf8(text)) {
    return fail("could not read {}: stream did not contain valid UTF-8", path.string());
  }
  auto parsed = parse_endpoint_info(text);
  if (!parsed) {
    // Keeps the parser's error code and adds the path and the start hint to its message.
    return std::unexpected(Error(
        parsed.error().code(),
        fmt::format("malformed {}: {}. {}", path.string(), parsed.error().message(), kStartHint)));
  }
  return parsed;
}

int run_mcp_proxy() {
  std::signal(SIGPIPE, SIG_IGN);
  auto bridged = proxy_stdio();
  if (bridged) return 0;
  std::fprintf(stderr, "kendrivel --mcp: %s\n", bridged.error().message().c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace kendrivel::mcp
