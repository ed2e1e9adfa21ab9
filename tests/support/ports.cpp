#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <set>

namespace kendrivel::testing {

namespace {

// Below Linux's ephemeral range (32768 and up), from which the kernel takes the local port of
// every outgoing connection and of a bind to port 0: a port handed out from there could be
// taken by any client's connection before the server that was to listen on it starts, and tests
// make thousands of connections. Ports of this range are taken only by servers that ask for one.
constexpr uint16_t kFirstPort = 20000;
constexpr uint16_t kLastPort = 32767;

bool bindable(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

uint16_t free_loopback_port() {
  static std::mutex mutex;  // guards the generator and the ports this process handed out
  static std::mt19937 generator{std::random_device{}()};
  static std::set<uint16_t> handed_out;
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(kFirstPort, kLastPort);
  for (;;) {
    const auto port = static_cast<uint16_t>(pick(generator));
    if (!handed_out.contains(port) && bindable(port)) {
      handed_out.insert(port);
      return port;
    }
  }
}

}  // namespace kendrivel::testing
