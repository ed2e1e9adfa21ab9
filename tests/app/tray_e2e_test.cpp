// The notification-area icon and the application menu of the real executable with its window,
// under a private Xvfb display: the icon registers with a StatusNotifierWatcher of the test on a
// private session bus, and each entry of its menu does what it says; without a tray host the
// application menu's shortcuts still hide the window and end the application, and a menu of it
// closed again leaves the page painted as before; its tooltip says when a sync runs, and a
// closed window leaves no downloaded preview copy behind, not even one still downloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/fault_proxy.h"
#include "support/process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"
#include "support/wait_until.h"
#include "support/webdav_servers.h"
#include "support/x_windows.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  void start(const std::string& bus_address) {
    app.emplace(KENDRIVEL_EXECUTABLE, dir.path(),
                testing::ChildProcess::Env{{"DISPLAY", xvfb.display()},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                           {"KENDRIVEL_E2E_HEADLESS", std::nullopt}});
    events.emplace(app->port(), app->token());
    ASSERT_TRUE(events->wait_connected(10s));
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(testing::ignore_x_errors);
    auto found = testing::wait_for_window(display, "Kendrivel", 30s);
    ASSERT_TRUE(found) << "no window titled Kendrivel";
    window = *found;
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  bool shown() { return testing::wait_for_map_state(display, window, IsViewable, 15s); }
  bool hidden() { return testing::wait_for_map_state(display, window, IsUnmapped, 15s); }
  void hide() {
    testing::request_close(display, window);
    ASSERT_TRUE(hidden());
  }
  size_t count_of(std::string_view event) const { return events->sink().payloads_of(event).size(); }
  bool wait_for_count(std::string_view event, size_t count) const {
    return events->wait_until(
        [&](const std::vector<RecordedEvent>& received) {
          size_t seen = 0;
          for (const auto& e : received) seen += e.name == event ? 1 : 0;
          return seen >= count;
        },
        10s);
  }
  // Keys typed into the window (a click on the page gives it the keyboard first).
  void press(const std::string& keys) {
    testing::ChildProcess xdotool(
        {"xdotool", "mousemove", "500", "300", "click", "1", "key", keys});
    ASSERT_EQ(xdotool.wait(10s), 0) << xdotool.stderr_text();
  }

  testing::XvfbServer xvfb;
  testing::TempDir dir;
  std::optional<BridgeApp> app;
  std::optional<testing::BridgeEventStream> events;
  Display* display = nullptr;
  Window window = 0;
};

TEST_F(ShellEndToEnd, TrayIconRegistersWithItsMenuAndEachEntryActs) {
  testing::TrayWatcherBus bus(dir.path());
  start(bus.address());
  auto service = bus.wait_for_item(30s);
  ASSERT_TRUE(service) << "the icon never registered";
  testing::TrayItemClient item(bus.address(), *service);

  auto text_of = [&](const char* name) {
    GVariant* value = item.property(name);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  };
  EXPECT_EQ(text_of("Id"), "kendrivel");
  EXPECT_EQ(text_of("Title"), "Kendrivel");
  GVariant* is_menu = item.property("ItemIsMenu");
  EXPECT_TRUE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  // The application icon, 44 × 44, and no tooltip before any synchronisation.
  GVariant* pixmaps = item.property("IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, nullptr);
  EXPECT_EQ(width, 44);
  EXPECT_EQ(height, 44);
  g_variant_unref(pixmaps);
  GVariant* tooltip = item.property("ToolTip");
  const char* tooltip_title = nullptr;
  g_variant_get(tooltip, "(&sa(iiay)&s&s)", nullptr, nullptr, &tooltip_title, nullptr);
  EXPECT_STREQ(tooltip_title, "");
  g_variant_unref(tooltip);

  EXPECT_EQ(item.menu_labels(),
            (std::vector<std::string>{"Show Window", "Sync Now", "Settings...", "-", "Quit"}));

  hide();
  item.click("Show Window");
  EXPECT_TRUE(shown());

  item.click("Sync Now");
  EXPECT_TRUE(wait_for_count("trigger-sync", 1)) << events->dump();

  hide();
  item.click("Settings...");
  EXPECT_TRUE(shown());
  EXPECT_TRUE(wait_for_count("open-preferences", 1)) << events->dump();

  item.click("Quit");
  EXPECT_EQ(app->process().wait(15s), 0);
  // The window's state is saved on the way out: shown, with its size.
  const std::string state = read_file(dir.path() / "data" / "com.kendrivel" / ".window-state.json");
  EXPECT_NE(state.find("\"visible\": true"), std::string::npos) << state;
}

// The tooltip's title as a tray host reads it.
std::string tooltip_title(const testing::TrayItemClient& item) {
  GVariant* tooltip = item.property("ToolTip");
  if (tooltip == nullptr) return {};
  const char* title = nullptr;
  g_variant_get(tooltip, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  std::string text = title;
  g_variant_unref(tooltip);
  return text;
}

bool wait_for_tooltip(const testing::TrayItemClient& item, const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (tooltip_title(item) != title) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(ShellEndToEnd, TheTooltipSaysSyncingWhileANetworkSyncRuns) {
  // One session bus, as on a desktop: the tray host and the Secret Service that keeps the
  // server's password.
  testing::PrivateSecretService keyring;
  testing::TrayWatcherBus bus(dir.path(), keyring.bus_address());
  testing::ApacheWebDav dav;
  testing::write_file(dav.data() / "notes.txt", "notes");
  dav.share_data();
  testing::FaultProxy proxy("http://127.0.0.1:" + std::to_string(dav.port()));
  start(keyring.bus_address());
  auto service = bus.wait_for_item(30s);
  ASSERT_TRUE(service) << "the icon never registered";
  testing::TrayItemClient item(keyring.bus_address(), *service);

  const Json added = app->result_of(
      "add_network_source",
      {{"protocol", "webdav"},
       {"config", {{"server_url", proxy.url("/dav/")}, {"username", dav.user()},
                   {"allow_insecure", true}}},
       {"secrets", {{"password", dav.password()}}},
       {"name", "NAS"}});
  ASSERT_EQ(added["type"], "success") << added.dump();
  const Json id = added["source"]["id"];
  auto synced = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Json& source : app->result_of("list_sources", Json::object())) {
        if (source["id"] == id && source.value("syncStatus", "") == "idle" &&
            source.value("fileCount", 0) == 1) {
          return true;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(synced()) << "the first sync never ended";
  EXPECT_TRUE(wait_for_tooltip(item, "Kendrivel")) << tooltip_title(item);

  // The next listing meets a busy server and waits out its Retry-After: the run lasts that long.
  proxy.faults().fail_next({{.status = 503, .headers = {{"Retry-After", "2"}}}}, "PROPFIND");
  app->result_of("sync_source", {{"id", id}});
  EXPECT_TRUE(wait_for_tooltip(item, "Kendrivel - Syncing...")) << tooltip_title(item);
  EXPECT_TRUE(wait_for_tooltip(item, "Kendrivel")) << tooltip_title(item);
  EXPECT_EQ(proxy.faults().faults_left(), 0u);
  EXPECT_TRUE(synced());
  EXPECT_EQ(app->stop(), 0);
}

// The GET requests of the files' contents that reached the proxy, in order.
std::vector<std::string> downloads_of(const testing::FaultProxy& proxy) {
  std::vector<std::string> targets;
  for (const auto& request : proxy.requests()) {
    if (request.method == "GET") targets.push_back(request.target);
  }
  return targets;
}

// Whether the inotify descriptor `watch` saw a file written into its folder within the timeout.
bool wait_for_file_written(int watch, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  alignas(inotify_event) char events[4096];
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    const ssize_t length = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

TEST_F(ShellEndToEnd, ClosingTheWindowRemovesTheDownloadedPreviewCopies) {
  testing::PrivateSecretService keyring;
  testing::ApacheWebDav dav;
  for (const char* name : {"a.png", "b.png"}) {
    testing::ChildProcess convert(
        {"/usr/bin/convert", "-size", "300x200", "xc:teal", (dav.data() / name).string()});
    ASSERT_EQ(convert.wait(60s), 0) << convert.stderr_text();
  }
  dav.share_data();
  testing::FaultProxy proxy("http://127.0.0.1:" + std::to_string(dav.port()));
  {
    // The catalogue holds the server's files before the window opens on them.
    testing::BridgeApp first(KENDRIVEL_EXECUTABLE, dir.path(),
                             {{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}});
    const Json added = first.result_of(
        "add_network_source",
        {{"protocol", "webdav"},
         {"config", {{"server_url", proxy.url("/dav/")}, {"username", dav.user()},
                     {"allow_insecure", true}}},
         {"secrets", {{"password", dav.password()}}},
         {"name", "NAS"}});
    ASSERT_EQ(added["type"], "success") << added.dump();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (first.result_of("list_sources", Json::object())[0].value("fileCount", 0) != 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first sync never ended";
      std::this_thread::sleep_for(50ms);
    }
    first.result_of("set_preview_pane_visible", {{"visible", true}});
    ASSERT_EQ(first.stop(), 0);
  }
  // The second file's answer is held until the window has closed (each request of it: the
  // server may first ask for the credentials).
  std::promise<void> release;
  const testing::Fault held{.held_until = release.get_future().share()};
  proxy.faults().fail_next({held, held}, "GET", "/b.png");
  start(keyring.bus_address());
  const fs::path copies = dir.path() / "cache" / "com.kendrivel" / "tmp" / "previews";
  auto copies_there = [&] {
    std::error_code error;
    return fs::is_directory(copies) && !fs::is_empty(copies, error);
  };
  auto asked_for = [&](std::string_view name) {
    return std::ranges::any_of(downloads_of(proxy),
                               [&](const std::string& target) { return target.ends_with(name); });
  };
  // The window opens on the source: the second row's preview starts its download, then the
  // first row's preview makes its copy meanwhile.
  for (auto deadline = std::chrono::steady_clock::now() + 30s; !asked_for("/b.png");
       std::this_thread::sleep_for(200ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second file was not downloaded";
    press("Down");
  }
  for (auto deadline = std::chrono::steady_clock::now() + 30s; !copies_there();
       std::this_thread::sleep_for(200ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no preview copy was made";
    press("Up");
  }
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, copies.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  hide();
  release.set_value();
  const bool written = wait_for_file_written(watch, 30s);
  close(watch);
  ASSERT_TRUE(written) << "the held download never made its copy";
  for (auto deadline = std::chrono::steady_clock::now() + 15s; copies_there();
       std::this_thread::sleep_for(50ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a copy outlived the window";
  }
  EXPECT_TRUE(app->process().running());
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(ShellEndToEnd, WithoutATrayHostTheApplicationMenuHidesAndQuits) {
  start("unix:path=" + (dir.path() / "no-bus").string());
  press("F1");
  EXPECT_TRUE(wait_for_count("open-help", 1)) << events->dump();
  press("ctrl+comma");
  EXPECT_TRUE(wait_for_count("open-preferences", 1)) << events->dump();
  // Settings... of the application menu does not show the window; Close Window hides it.
  press("ctrl+w");
  EXPECT_TRUE(hidden());
  EXPECT_TRUE(app->process().running());
  press("ctrl+alt+space");  // the global hotkey brings it back
  ASSERT_TRUE(shown());
  press("ctrl+q");
  EXPECT_EQ(app->process().wait(15s), 0);
}

// The pixels of a rectangle of the screen, to compare.
std::vector<unsigned long> screen_pixels(Display* display, int x, int y, int width, int height) {
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  std::vector<unsigned long> pixels;
  if (image == nullptr) return pixels;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) pixels.push_back(XGetPixel(image, column, row));
  }
  XDestroyImage(image);
  return pixels;
}

TEST_F(ShellEndToEnd, AClosedApplicationMenuLeavesThePageAsItWas) {
  start("unix:path=" + (dir.path() / "no-bus").string());
  press("Escape");
  // Below the bar, where the Edit menu opens over the page, once the page has settled (the
  // banners of the start have gone): the pixels that differ from it.
  auto page = screen_pixels(display, 120, 40, 150, 120);
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::this_thread::sleep_for(1500ms);
    auto later = screen_pixels(display, 120, 40, 150, 120);
    if (later == page) break;
    page = std::move(later);
  }
  auto changed = [&] {
    const auto now = screen_pixels(display, 120, 40, 150, 120);
    size_t count = now.size() == page.size() ? 0 : page.size();
    for (size_t i = 0; i < std::min(now.size(), page.size()); ++i) count += now[i] != page[i];
    return count;
  };
  auto keys = [](std::vector<std::string> names) {
    names.insert(names.begin(), {"xdotool", "key", "--delay", "300"});
    testing::ChildProcess xdotool(std::move(names));
    ASSERT_EQ(xdotool.wait(10s), 0) << xdotool.stderr_text();
  };
  keys({"F10", "Right", "Right"});
  ASSERT_TRUE(testing::wait_until([&] { return changed() > 0; }, 30s))
      << "the Edit menu did not open over the page";
  keys({"Escape"});
  EXPECT_TRUE(testing::wait_until([&] { return changed() == 0; }, 30s))
      << "the closed menu left its rectangle unpainted";
}

}  // namespace
}  // namespace kendrivel
