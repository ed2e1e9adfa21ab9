// The real executable: process entry, start-up and its refusals, the headless test mode, and the
// window "main" under a private Xvfb display, seen from outside through X11.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

// Last: it includes Xlib, whose macros (None, Status, Bool) would break the headers above.
#include "support/x_windows.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::read_file;
using testing::TempDir;

// Every folder the application uses, inside one temporary folder.
ChildProcess::Env isolated(const std::filesystem::path& root) {
  // HOME and the three XDG folders all point below one root, so the tests can work out where the
  // log, the data and the window state end up. The std::nullopt entries cover variables that a
  // developer's or a build machine's environment may already hold and that would change what the
  // child process does.
  return {{"HOME", root.string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_STATE_HOME", (root / "state").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"KENDRIVEL_DATA_DIR", std::nullopt},
          {"KENDRIVEL_E2E", std::nullopt},
          {"KENDRIVEL_E2E_BRIDGE", std::nullopt},
          {"KENDRIVEL_E2E_HEADLESS", std::nullopt}};
}

// Port 0 lets the system pick a free port, so several processes can run side by side. The real
// port is known only from the line printed on stdout, which bridge_port reads.
ChildProcess::Env headless_bridge(const std::filesystem::path& root) {
  auto env = isolated(root);
  env["KENDRIVEL_E2E"] = "";
  env["KENDRIVEL_E2E_BRIDGE"] = "127.0.0.1:0";
  env["KENDRIVEL_E2E_HEADLESS"] = "1";
  return env;
}

std::filesystem::path log_file(const std::filesystem::path& root) {
  return root / "state" / "com.kendrivel" / "kendrivel.log";
}

// Sends one blocking HTTP/1.1 GET (the 11 means version 1.1) on a connection of its own and
// answers the status code. A refused connection or a broken reply throws, which gtest reports as a
// failure of the calling test.
unsigned http_get_status(uint16_t port, const std::string& target) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res.result_int();
}

uint16_t bridge_port(const std::string& announcement) {
  // "E2E bridge http://127.0.0.1:<port>/ token=<token>"
  auto colon = announcement.rfind(':', announcement.find("/ token="));
  return static_cast<uint16_t>(std::stoi(announcement.substr(colon + 1)));
}

TEST(KendrivelExecutable, McpSwitchRunsOnlyTheBridge) {
  TempDir dir;
  // The switch comes second, after an argument that means nothing here, so it has to be recognised
  // in any position and not just as the first argument.
  ChildProcess bridge({KENDRIVEL_EXECUTABLE, "--other", "--mcp"}, isolated(dir.path()));
  EXPECT_EQ(bridge.wait(10s), 1);
  EXPECT_TRUE(bridge.stderr_text().starts_with("kendrivel --mcp: ")) << bridge.stderr_text();
  // No log, no catalogue, no window.
  EXPECT_FALSE(std::filesystem::exists(dir / "state"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));

  // The switch is case-sensitive: "--MCP" starts the ordinary application, which announces its
  // bridge. This start uses the same root, so it has to come after the checks that no state or
  // data folder was made.
  ChildProcess app({KENDRIVEL_EXECUTABLE, "--MCP"}, headless_bridge(dir.path()));
  EXPECT_TRUE(app.wait_for_stdout_line("E2E bridge http://127.0.0.1:", 20s)) << app.stderr_text();
  EXPECT_EQ(app.stop(), 0);
}

TEST(KendrivelExecutable, HeadlessTestModeStartsInOrderAndRefusesASecondInstance) {
  TempDir dir;
  ChildProcess first({KENDRIVEL_EXECUTABLE}, headless_bridge(dir.path()));
  auto line = first.wait_for_stdout_line("E2E bridge http://127.0.0.1:", 20s);
  ASSERT_TRUE(line) << first.stderr_text();
  EXPECT_NE(line->find(" token="), std::string::npos);
  EXPECT_EQ(http_get_status(bridge_port(*line), "/"), 200u);

  const std::string log = read_file(log_file(dir.path()));
  // Each search begins where the previous step was found, so the steps must appear in this order
  // as well as exist. Were "setup: done" logged before "setup: headless", the search for it would
  // start too late and answer npos.
  size_t at = 0;
  for (const char* step : {"setup: catalogue open at", "first run marked completed",
                           "end-to-end mode: no sync scheduler", "setup: shared state managed",
                           "setup: headless", "setup: done", "e2e bridge: listening"}) {
    size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << log;
    at = found;
  }

  // Both processes share the same folders but each asks for port 0, so a port already in use
  // cannot be the reason for the refusal.
  ChildProcess second({KENDRIVEL_EXECUTABLE}, headless_bridge(dir.path()));
  EXPECT_EQ(second.wait(20s), 1);
  EXPECT_NE(second.stderr_text().find("Failed to setup app: Kendrivel is already running"),
            std::string::npos)
      << second.stderr_text();
  // The refused start must not disturb the instance that was there first, which still has to end
  // with exit code 0.
  EXPECT_TRUE(first.running());
  EXPECT_EQ(first.stop(), 0);
}

TEST(KendrivelExecutable, DataFolderThatCannotBeWrittenIsReported) {
  TempDir dir;
  // The child runs as another user, who must be able to pass through the temporary folder to reach
  // its home. Others get read and execute but no write.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
  const auto home = dir / "home";
  std::filesystem::create_directories(home);
  // Data, state and cache lie below this folder, so it is open to everyone. That leaves the
  // catalogue folder as the one place that refuses writes.
  std::filesystem::permissions(home, std::filesystem::perms::all);
  const auto data = dir / "catalogue";
  testing::write_file(data / "keep.txt", "precious");  // root's folder: read-only for the user

  auto env = isolated(home);
  env["KENDRIVEL_DATA_DIR"] = data.string();
  env["KENDRIVEL_E2E"] = "1";
  env["KENDRIVEL_E2E_HEADLESS"] = "1";
  // Root ignores permission bits, so the child has to give up its user, group and supplementary
  // groups for the folder to refuse it. Changing identity this way needs the test itself to run as
  // root.
  ChildProcess app({KENDRIVEL_EXECUTABLE}, env,
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(app.wait(20s), 1);
  EXPECT_TRUE(app.stderr_text().starts_with("Failed to setup app: ")) << app.stderr_text();
  EXPECT_NE(app.stderr_text().find(data.string()), std::string::npos) << app.stderr_text();
  EXPECT_EQ(read_file(data / "keep.txt"), "precious");
  // One entry means that keep.txt is still alone: the failed start left no partial catalogue
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1);
}

struct XWindow {
  Display* display;
  Window window;
};

// Counts the different pixel values in a sample of every second column of every second row, which
// is 400 x 300 = 120000 pixels for an 800x600 window. If the image cannot be fetched the answer is
// 0, so a polling caller treats it like a window that is not painted yet.
size_t distinct_colours(Display* display, Window window, int width, int height) {
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size();
}

TEST(KendrivelExecutable, WindowShowsThePageAndClosingOnlyHidesIt) {
  // Declared first and so destroyed last: the display outlives the application that draws on it.
  testing::XvfbServer xvfb;
  TempDir dir;
  auto env = isolated(dir.path());
  env["DISPLAY"] = xvfb.display();
  env["KENDRIVEL_E2E"] = "1";
  env["KENDRIVEL_E2E_BRIDGE"] = "127.0.0.1:0";
  ChildProcess app({KENDRIVEL_EXECUTABLE}, env);
  auto line = app.wait_for_stdout_line("E2E bridge", 30s);
  // The zero wait only asks whether the process has already ended; -1 in the message means that no
  // exit code was available.
  ASSERT_TRUE(line) << "exit " << app.wait(0s).value_or(-1) << "\n"
                    << app.stderr_text() << read_file(log_file(dir.path()));

  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  // Xlib's default handler ends the whole process on a protocol error, and a window may change or
  // vanish between two requests.
  XSetErrorHandler(testing::ignore_x_errors);
  std::optional<Window> window = testing::wait_for_window(display, "Kendrivel", 30s);
  ASSERT_TRUE(window) << "no window titled Kendrivel";
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display, *window, &attributes));
  EXPECT_EQ(attributes.width, 800);
  EXPECT_EQ(attributes.height, 600);

  // The page paints more than a background.
  size_t colours = 0;
  // Painting has no signal that is visible from outside, so the window is sampled until more than
  // 10 colours appear. 600 rounds of 50 ms give it about 30 seconds, not counting the captures
  // themselves.
  for (int i = 0; i < 600 && colours <= 10; ++i) {
    colours = distinct_colours(display, *window, attributes.width, attributes.height);
    if (colours <= 10) std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(colours, 10u) << "the window looks blank";

  // Closing must unmap the window while the process and its bridge go on. The state file is read
  // only after the unmapping was seen, so it must be written by then.
  testing::request_close(display, *window);
  EXPECT_TRUE(testing::wait_for_map_state(display, *window, IsUnmapped, 15s));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(http_get_status(bridge_port(*line), "/"), 200u);
  const std::string state = read_file(dir / "data" / "com.kendrivel" / ".window-state.json");
  EXPECT_NE(state.find("\"width\": 800"), std::string::npos) << state;
  EXPECT_NE(state.find("\"height\": 600"), std::string::npos) << state;
  XCloseDisplay(display);
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
