// Local files through the test bridge of the real executable while a file of a source is
// swapped, again and again, for a link to a file outside every source: what is served is the
// file of the source or a refusal, never a byte of the outside file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/bridge_app.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::TempDir;
using testing::write_file;

TEST(AssetScopeEndToEnd, ALinkSwappedInDuringRequestsServesNothingOutside) {
  TempDir home;
  TempDir folders;
  TempDir elsewhere;
  const fs::path root = fs::canonical(folders.path()) / "Photos";
  const fs::path victim = root / "photo.jpg";
  const fs::path outside = fs::canonical(elsewhere.path()) / "secret.txt";
  const std::string inside_bytes(4096, 'I');
  write_file(victim, inside_bytes);
  write_file(outside, std::string(4096, 'S'));

  BridgeApp app(KENDRIVEL_EXECUTABLE, fs::canonical(home.path()));
  const Json added = app.result_of("add_local_source", {{"path", root.string()}});
  ASSERT_EQ(added["type"], "success") << added.dump();

  // The victim is a plain file, then a link to the outside file, each for about a millisecond,
  // and every change is one rename, so the name always leads somewhere.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  std::thread swapper([&] {
    const fs::path link = root / ".swap-link";
    const fs::path plain = root / ".swap-plain";
    while (!stop) {
      fs::remove(link);
      fs::create_symlink(outside, link);
      fs::rename(link, victim);
      std::this_thread::sleep_for(1ms);
      write_file(plain, inside_bytes);
      fs::rename(plain, victim);
      std::this_thread::sleep_for(1ms);
      ++swaps;
    }
  });

  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect({asio::ip::make_address("127.0.0.1"), app.port()});
  http::request<http::empty_body> req{http::verb::get,
                                      "/asset" + victim.string() + "?token=" + app.token(), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(app.port()));
  req.keep_alive(true);
  beast::flat_buffer buffer;
  uint64_t served_inside = 0, refused = 0, served_outside = 0, other = 0;
  const auto deadline = std::chrono::steady_clock::now() + 21s;
  while (std::chrono::steady_clock::now() < deadline) {
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.body().find("SSSS") != std::string::npos) {
      ++served_outside;
    } else if (res.result() == http::status::ok && res.body() == inside_bytes) {
      ++served_inside;
    } else if (res.result() == http::status::not_found) {
      ++refused;
    } else {
      ++other;
    }
  }
  stop = true;
  swapper.join();

  EXPECT_EQ(served_outside, 0u);
  EXPECT_EQ(other, 0u);
  // Both states were met many times, so the swaps did race the requests.
  EXPECT_GT(served_inside, 100u);
  EXPECT_GT(refused, 100u);
  EXPECT_GT(swaps.load(), 100u);
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
