// The README's start command as a new user runs it: `bash scripts/start.sh` (set-up, build,
// start) with fresh XDG folders and no test-mode variable, under a private Xvfb display with no
// window manager. The test reads the window as the user does, from screenshots (tesseract finds
// the texts and where they stand, through scripts/screen_text.py), and acts with the mouse and
// the keyboard (xdotool), and finds the application in the user's menu. The screenshots stay in
// start_script_shots/ beside the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

// Last: it includes Xlib, whose macros (None, Status, Bool) would break the headers above.
#include "support/x_windows.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
namespace fs = std::filesystem;

const fs::path kSourceDir = KENDRIVEL_SOURCE_DIR;

// Runs a program to its end and answers its standard output; a failure ends the test.
std::string run(std::vector<std::string> argv, std::chrono::milliseconds timeout = 30s) {
  ChildProcess child(argv);
  const std::optional<int> code = child.wait(timeout);
  EXPECT_EQ(code, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << "\n"
                     << child.stderr_text();
  return child.stdout_text();
}

struct Point {
  int x = 0, y = 0;
};

// The window as a user sees it and acts on it: the texts of its screenshots (read by
// scripts/screen_text.py), the pointer and the keys.
class Screen {
 public:
  Screen(std::string display, Window window, fs::path shots)
      : display_(std::move(display)), window_(window), shots_(std::move(shots)) {}

  // Takes the screenshot `name` and answers where the phrase stands on it, if it does.
  std::optional<Point> find(const std::string& phrase, const std::string& name) {
    last_shot_ = (shots_ / (name + ".png")).string();
    run({"import", "-display", display_, "-window", std::to_string(window_), last_shot_});
    ChildProcess reader({"/usr/bin/python3", (kSourceDir / "scripts" / "screen_text.py").string(),
                         last_shot_, phrase});
    const std::optional<int> code = reader.wait(30s);
    EXPECT_TRUE(code == 0 || code == 1) << reader.stderr_text();
    if (code != 0) return std::nullopt;
    Point point;
    std::istringstream(reader.stdout_text()) >> point.x >> point.y;
    return point;
  }

  // Waits until the phrase shows; the last screenshot is named `name`.
  std::optional<Point> wait_for(const std::string& phrase, const std::string& name,
                                std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto point = find(phrase, name)) return point;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(200ms);
    }
  }

  bool wait_for_gone(const std::string& phrase, const std::string& name,
                     std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (find(phrase, name)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  // Every line the last screenshot holds, for the failure messages.
  std::string last_text() {
    return last_shot_ + ":\n" +
           run({"/usr/bin/python3", (kSourceDir / "scripts" / "screen_text.py").string(),
                last_shot_});
  }

  void click(Point point, int clicks = 1) {
    xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(point.x),
             std::to_string(point.y)});
    // The page takes the pointer's arrival before the press.
    std::this_thread::sleep_for(300ms);
    xdotool({"click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
  }

  // Waits for the phrase and clicks it.
  bool click_text(const std::string& phrase, const std::string& name, int clicks = 1) {
    auto point = wait_for(phrase, name);
    if (point) click(*point, clicks);
    return point.has_value();
  }

  // Clicks the phrase until `next` shows: a click that comes while the window is still busy
  // with the last one may be lost.
  // A click that was taken but whose result is slow to show has removed the phrase: then the
  // result is waited for, not clicked again.
  bool click_until(const std::string& phrase, const std::string& next, const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click_text(phrase, name)) return false;
      if (wait_for(next, name, 5s)) return true;
      if (!find(phrase, name)) return wait_for(next, name).has_value();
    }
    return false;
  }

  // The keyboard's focus, which no window manager gives here.
  void focus() { xdotool({"windowfocus", "--sync", std::to_string(window_)}); }
  void key(const std::string& keys) { xdotool({"key", keys}); }

 private:
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ChildProcess child(args, {{"DISPLAY", display_}});
    EXPECT_EQ(child.wait(10s), 0) << child.stderr_text();
  }

  std::string display_;
  Window window_;
  fs::path shots_;
  std::string last_shot_;
};

// A user's machine: every folder of the application inside one temporary folder, and none of
// the variables of the test mode.
// The command builds and starts the tree this test belongs to (build/<preset>/src/app/kendrivel)
// in place of the optimised application's own.
ChildProcess::Env fresh_user(const fs::path& root, const std::string& display) {
  const fs::path build_dir = fs::path(KENDRIVEL_EXECUTABLE).parent_path().parent_path().parent_path();
  return {{"HOME", (root / "home").string()},
          {"KENDRIVEL_START_PRESET", build_dir.filename().string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_STATE_HOME", (root / "state").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"DISPLAY", display},
          {"KENDRIVEL_DATA_DIR", std::nullopt},
          {"KENDRIVEL_E2E", std::nullopt},
          {"KENDRIVEL_E2E_BRIDGE", std::nullopt},
          {"KENDRIVEL_E2E_HEADLESS", std::nullopt}};
}

// The saved tabs, one line each: the pane, and the folder path's text when the tab has one.
std::string saved_tabs(const fs::path& root) {
  const fs::path db = root / "data" / "com.kendrivel" / "kendrivel.db";
  return run({"sqlite3", "-readonly", db.string(),
              "SELECT pane_id || ' ' || coalesce(navigation_path, '-') FROM tabs ORDER BY position"});
}

// The session of the first start: a tab at the source's root, and one in Docs.
bool root_and_docs_saved(const fs::path& root) {
  const std::string tabs = saved_tabs(root);
  return tabs.starts_with("left -\nleft [") && tabs.find("\"name\":\"Docs\"") != std::string::npos &&
         std::count(tabs.begin(), tabs.end(), '\n') == 2;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// `bash scripts/start.sh` as the README says it; the window's screen once it shows.
struct StartedWindow {
  std::unique_ptr<ChildProcess> app;
  std::unique_ptr<Screen> screen;
  Display* display = nullptr;

  StartedWindow(const fs::path& root, const std::string& display_name, const fs::path& shots) {
    app = std::make_unique<ChildProcess>(
        std::vector<std::string>{"bash", (kSourceDir / "scripts" / "start.sh").string()},
        fresh_user(root, display_name));
    display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return;
    XSetErrorHandler(testing::ignore_x_errors);
    if (auto window = testing::wait_for_window(display, "Kendrivel", 90s)) {
      screen = std::make_unique<Screen>(display_name, *window, shots);
    }
  }
  ~StartedWindow() {
    if (display != nullptr) XCloseDisplay(display);
  }

  // Ctrl+C in the terminal, as the README says.
  std::optional<int> interrupt() {
    kill(app->pid(), SIGINT);
    return app->wait(20s);
  }
};

TEST(StartScript, OpensOnTheWelcomeThenTheKeysWorkAndTheNextStartRestoresTheTabs) {
  // The command sets up and builds as it starts; on the tree this test belongs to, already
  // built, it finds nothing to build.
  const fs::path executable = KENDRIVEL_EXECUTABLE;
  const auto built_at = fs::last_write_time(executable);

  testing::XvfbServer xvfb;
  testing::TempDir dir;
  const fs::path shots = fs::current_path() / "start_script_shots";
  fs::remove_all(shots);
  fs::create_directories(shots);
  // The user's home folder is what the welcome adds.
  testing::write_file(dir / "home" / "plan.txt", "the plan");
  testing::write_file(dir / "home" / "Docs" / "report.txt", "the report");

  {
    StartedWindow first(dir.path(), xvfb.display(), shots);
    ASSERT_TRUE(first.screen) << "no window titled Kendrivel\n" << first.app->stdout_text()
                              << first.app->stderr_text();
    Screen& screen = *first.screen;
    EXPECT_EQ(fs::last_write_time(executable), built_at)
        << "the start command built the executable again: build the tree before this test";
    // The application menu's entry and icon, for this user, starting the executable built.
    const fs::path entry = dir / "data" / "applications" / "com.kendrivel.desktop";
    run({"desktop-file-validate", entry.string()});
    EXPECT_NE(testing::read_file(entry).find("\nExec=\"" + executable.string() + "\"\n"),
              std::string::npos);
    for (const char* size : {"16x16", "48x48", "256x256", "512x512"}) {
      EXPECT_TRUE(fs::is_regular_file(dir / "data" / "icons" / "hicolor" / size / "apps" /
                                      "com.kendrivel.png"))
          << size;
    }

    // A new install opens on the welcome; its first button has the focus.
    ASSERT_TRUE(screen.wait_for("Welcome to Kendrivel", "01-welcome")) << screen.last_text();
    screen.focus();
    screen.key("Return");
    ASSERT_TRUE(screen.click_text("Choose a folder", "02-what-to-index")) << screen.last_text();

    // The system's folder chooser: the home folder from its side bar.
    auto chooser_window = testing::wait_for_window(first.display, "Select a folder to index", 20s);
    ASSERT_TRUE(chooser_window) << "no folder chooser";
    Screen chooser(xvfb.display(), *chooser_window, shots);
    // A click that comes while the chooser is still filling its first view may be lost.
    ASSERT_TRUE(chooser.click_until("Home", "plan.txt", "04-chooser-home")) << chooser.last_text();
    ASSERT_TRUE(chooser.click_text("Open", "04-chooser-home")) << chooser.last_text();
    ASSERT_TRUE(screen.wait_for("Add another above", "05-folder-added")) << screen.last_text();
    screen.focus();
    ASSERT_TRUE(screen.click_until("Continue", "set up", "06-set-up")) << screen.last_text();
    ASSERT_TRUE(screen.click_until("Explore on my own", "plan.txt", "07-main")) << screen.last_text();

    // The main window on the new source, and its keyboard once the list has been clicked.
    auto plan = screen.find("plan.txt", "07-main");
    ASSERT_TRUE(plan) << screen.last_text();
    screen.click({plan->x, plan->y + 150});
    screen.key("ctrl+k");
    ASSERT_TRUE(screen.wait_for("Type a command", "08-palette")) << screen.last_text();
    screen.key("Escape");
    ASSERT_TRUE(screen.wait_for_gone("Type a command", "09-palette-closed"));
    screen.key("question");
    ASSERT_TRUE(screen.wait_for("Keyboard Shortcuts", "10-shortcuts")) << screen.last_text();
    screen.key("Escape");
    ASSERT_TRUE(screen.wait_for_gone("Keyboard Shortcuts", "11-shortcuts-closed"));

    // A second tab, in the folder Docs.
    screen.key("ctrl+t");
    screen.key("Down");
    screen.key("Return");
    ASSERT_TRUE(screen.wait_for("report.txt", "12-docs")) << screen.last_text();
    EXPECT_TRUE(wait_until([&] { return root_and_docs_saved(dir.path()); }, 10s))
        << saved_tabs(dir.path());
    EXPECT_EQ(first.interrupt(), 0) << first.app->stderr_text();
  }

  {
    StartedWindow second(dir.path(), xvfb.display(), shots);
    ASSERT_TRUE(second.screen) << "no window titled Kendrivel on the second start";
    Screen& screen = *second.screen;
    // No welcome: the two tabs are back, the active one in Docs, the other at the root.
    ASSERT_TRUE(screen.wait_for("report.txt", "13-restarted")) << screen.last_text();
    EXPECT_FALSE(screen.find("Welcome to Kendrivel", "13-restarted"));
    screen.focus();
    screen.key("ctrl+1");
    EXPECT_TRUE(screen.wait_for("plan.txt", "14-first-tab")) << screen.last_text();
    screen.key("ctrl+2");
    EXPECT_TRUE(screen.wait_for("report.txt", "15-second-tab")) << screen.last_text();
    EXPECT_TRUE(root_and_docs_saved(dir.path())) << saved_tabs(dir.path());
    EXPECT_EQ(second.interrupt(), 0) << second.app->stderr_text();
  }
}

}  // namespace
}  // namespace kendrivel
