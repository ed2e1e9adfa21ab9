// The instance channel of a data folder: a request reaches the listener and is answered after
// its show runs, even when the folder's path is longer than a socket address holds; with no
// listener, or only the socket file a killed process left, the request fails as unavailable.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <thread>

#include "platform/instance_channel.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves requests on a thread of the test until stopped, counting the shows.
struct Server {
  explicit Server(const InstanceChannel& channel)
      : thread([this, &channel] {
          while (!stop) {
            if (!channel.serve_next([this] { ++shows; })) std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~Server() {
    stop = true;
    thread.join();
  }
  std::atomic<int> shows = 0;
  std::atomic<bool> stop = false;
  std::thread thread;
};

TEST(InstanceChannelTest, ARequestIsShownAndAnsweredWhateverTheFolderPathsLength) {
  testing::TempDir dir;
  for (const fs::path& folder : {dir.path() / "short", dir.path() / std::string(150, 'd')}) {
    SCOPED_TRACE(folder.string().size());
    fs::create_directories(folder);
    auto channel = InstanceChannel::listen(folder);
    ASSERT_TRUE(channel) << channel.error().message();
    Server server(*channel);
    ASSERT_TRUE(request_show(folder, 5s));
    ASSERT_TRUE(request_show(folder, 5s));
    EXPECT_EQ(server.shows, 2);
  }
}

TEST(InstanceChannelTest, NoListenerOrAStaleSocketIsUnavailable) {
  testing::TempDir dir;
  const auto none = request_show(dir.path(), 1s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), ErrorCode::kUnavailable);

  // The socket file of a killed process: bound, then closed without being removed.
  const std::string socket_path = (dir.path() / "kendrivel.sock").string();
  ASSERT_LT(socket_path.size(), sizeof(sockaddr_un::sun_path));
  const int killed = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(killed, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(killed);
  const auto stale = request_show(dir.path(), 1s);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), ErrorCode::kUnavailable);
  // The next holder of the folder replaces it.
  auto channel = InstanceChannel::listen(dir.path());
  ASSERT_TRUE(channel) << channel.error().message();
  Server server(*channel);
  EXPECT_TRUE(request_show(dir.path(), 5s));
}

}  // namespace
}  // namespace kendrivel::platform
