// Files leaving and entering the real window under a private Xvfb display, dragged with xdotool:
// a file row dragged onto a small GTK drop target of the test delivers the file's URI (and the
// file stays), the picture of one file following the pointer; dragged out and back onto a folder
// row it moves there; and outside files dragged from a GTK drag source of the test onto a folder
// row are copied into that folder, replacing the file of the same name on disk and in the
// catalogue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_windows.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::ChildProcess;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess run(argv);
  ASSERT_EQ(run.wait(10s), 0) << run.stderr_text();
}

// Presses at the first point, moves in small steps through the others and releases at the
// last, as a hand does; `held` runs just before the release.
void drag(
    const std::vector<std::pair<int, int>>& points, const std::function<void()>& held = [] {}) {
  xdotool({"mousemove", std::to_string(points[0].first), std::to_string(points[0].second)});
  xdotool({"mousedown", "1"});
  constexpr int kSteps = 12;
  for (size_t leg = 1; leg < points.size(); ++leg) {
    const auto [from_x, from_y] = points[leg - 1];
    const auto [to_x, to_y] = points[leg];
    for (int step = 1; step <= kSteps; ++step) {
      xdotool({"mousemove", std::to_string(from_x + (to_x - from_x) * step / kSteps),
               std::to_string(from_y + (to_y - from_y) * step / kSteps)});
      std::this_thread::sleep_for(60ms);
    }
  }
  std::this_thread::sleep_for(300ms);
  held();
  xdotool({"mouseup", "1"});
}

// The sizes of the viewable windows that no window manager places: menus, tooltips, and the
// picture that follows a drag.
std::vector<std::pair<int, int>> unmanaged_window_sizes(Display* display) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<std::pair<int, int>> sizes;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children,
                  &count)) {
    return sizes;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && attributes.override_redirect) {
      sizes.emplace_back(attributes.width, attributes.height);
    }
  }
  if (children != nullptr) XFree(children);
  return sizes;
}

class DragAndDropEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root / "alpha.txt", "alpha");
    write_file(root / "inbox" / "note.txt", "old note");
    write_file(outside / "note.txt", "new note");
    write_file(outside / "extra.txt", "extra");
    app.emplace(KENDRIVEL_EXECUTABLE, home.path(),
                ChildProcess::Env{{"DISPLAY", xvfb.display()},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                  {"KENDRIVEL_E2E_HEADLESS", std::nullopt}});
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(testing::ignore_x_errors);
    ASSERT_TRUE(testing::wait_for_window(display, "Kendrivel", 30s));
    const Json added =
        app->result_of("add_local_source", {{"path", root.string()}, {"name", "Files"}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    source_id = added["source"]["id"];
    auto source = find_text("Files");
    ASSERT_TRUE(source) << "the source is not in the sidebar";
    xdotool({"mousemove", std::to_string(source->first), std::to_string(source->second)});
    xdotool({"click", "1"});
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  // The centre of a text on the screen, read as a user reads it; waits up to 20 s for it.
  std::optional<std::pair<int, int>> find_text(const std::string& phrase) {
    const fs::path shot = home.path() / "screen.png";
    for (int attempt = 0; attempt < 20; ++attempt) {
      ChildProcess capture(
          {"import", "-display", xvfb.display(), "-window", "root", shot.string()});
      if (capture.wait(20s) == 0) {
        ChildProcess read({"/usr/bin/python3", KENDRIVEL_SOURCE_DIR "/scripts/screen_text.py",
                           shot.string(), phrase});
        if (read.wait(60s) == 0) {
          std::istringstream at(read.stdout_text());
          int x = 0, y = 0;
          if (at >> x >> y) return std::pair{x, y};
        }
      }
      std::this_thread::sleep_for(1s);
    }
    return std::nullopt;
  }

  // A drag peer of the test at a place on the screen.
  std::unique_ptr<ChildProcess> peer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  KENDRIVEL_SOURCE_DIR "/tests/support/drag_peer.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process =
        std::make_unique<ChildProcess>(argv, ChildProcess::Env{{"DISPLAY", xvfb.display()}});
    EXPECT_TRUE(process->wait_for_stdout_line("ready", 20s)) << process->stderr_text();
    return process;
  }

  testing::XvfbServer xvfb;
  testing::TempDir home;
  fs::path root = home.path() / "files";
  fs::path outside = home.path() / "outside";
  int64_t source_id = 0;
  std::optional<BridgeApp> app;
  Display* display = nullptr;
};

TEST_F(DragAndDropEndToEnd, ARowDraggedOutDeliversItsFile) {
  const fs::path record = home.path() / "dropped.txt";
  auto alpha = find_text("alpha.txt");
  ASSERT_TRUE(alpha) << "the row is not on the screen";
  auto target = peer({"target", "900", "100", record.string()});
  // The drag carries the shipped picture of one file (48 × 48), not GTK's default one.
  std::vector<std::pair<int, int>> during_drag;
  drag({*alpha, {1000, 200}}, [&] { during_drag = unmanaged_window_sizes(display); });
  EXPECT_THAT(during_drag, ::testing::Contains(std::pair{48, 48}));
  std::string received;
  for (int i = 0; i < 100 && received.empty(); ++i) {
    received = read_file(record);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(received, file_uri(root / "alpha.txt") + "\n");
  EXPECT_EQ(read_file(root / "alpha.txt"), "alpha");  // copied, never moved
}

// Out of the window and back onto a folder row: the files move into that folder.
TEST_F(DragAndDropEndToEnd, ARowDraggedOutAndBackOntoAFolderMovesThere) {
  auto alpha = find_text("alpha.txt");
  auto inbox = find_text("inbox");
  ASSERT_TRUE(alpha && inbox) << "the rows are not on the screen";
  drag({*alpha, {1000, 400}, *inbox});
  for (int i = 0; i < 100 && !fs::exists(root / "inbox" / "alpha.txt"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(read_file(root / "inbox" / "alpha.txt"), "alpha");
  EXPECT_FALSE(fs::exists(root / "alpha.txt"));
}

TEST_F(DragAndDropEndToEnd, OutsideFilesDroppedOnAFolderRowAreCopiedIn) {
  auto inbox = find_text("inbox");
  ASSERT_TRUE(inbox) << "the row is not on the screen";
  auto source = peer(
      {"source", "900", "450", file_uri(outside / "note.txt"), file_uri(outside / "extra.txt")});
  drag({{1000, 550}, *inbox});
  for (int i = 0; i < 100 && !fs::exists(root / "inbox" / "extra.txt"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(read_file(root / "inbox" / "extra.txt"), "extra");
  EXPECT_EQ(read_file(root / "inbox" / "note.txt"), "new note");
  EXPECT_EQ(read_file(outside / "note.txt"), "new note");
  // The catalogue holds each name of the folder once.
  const Json contents = app->result_of(
      "get_folder_contents", {{"sourceId", source_id}, {"folderPath", (root / "inbox").string()}});
  std::vector<std::string> names;
  for (const Json& file : contents["files"]) names.push_back(file["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"extra.txt", "note.txt"})) << contents.dump();
}

}  // namespace
}  // namespace kendrivel
