// The window "main": a GTK window holding the web view that shows the embedded page. The page
// is served from memory under kendrivel://localhost, local files inside the asset scope under
// asset://localhost; calls of the page go to the command router, events come back as script.
// The page may never leave its own origin: other addresses open in the system's browser.
// The page can start loading before the host that answers its calls exists (the web process
// starts while the application sets up); the window is shown once it has the host.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "runtime/app_context.h"
#include "runtime/asset_scope.h"
#include "runtime/command_router.h"
#include "runtime/window_state.h"
#include "util/event_sink.h"

namespace kendrivel::app {

class MainWindow {
 public:
  struct Options {
    const runtime::AppContext* context = nullptr;
    std::filesystem::path window_state_file;
    std::filesystem::path web_data_dir;  // local storage of the page
    std::filesystem::path web_cache_dir;
  };
  // What the running application gives the window: the answers to the page's calls and
  // requests for local files, the application menu above the page with the window's
  // accelerators (both optional), and the clean-up when the window is destroyed (a window
  // destroyed before attach() runs none, as when the set-up failed).
  struct Host {
    runtime::CommandRouter* router = nullptr;
    const runtime::AssetScope* asset_scope = nullptr;
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* accelerators = nullptr;
    std::function<void()> on_destroyed;
  };

  explicit MainWindow(Options options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Starts loading the page. Until attach() its calls and local-file requests are refused; in
  // the application they cannot come before it, as they arrive through the event loop.
  void load();
  // Takes the host; the menu bar goes above the page.
  void attach(Host host);
  // Restores the saved state (or the configured size), loads the page unless load() did, and
  // shows the window unless it was saved hidden.
  void open();
  void show();
  // Destroys the window; the host's destroyed handler runs.
  void destroy();

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  bool alive() const { return window_ != nullptr; }

  // Delivers events to the page from any thread; dropped once the window is gone.
  std::shared_ptr<EventSink> event_sink() const { return events_; }

  void save_state();

  struct Callbacks;

 private:
  Options options_;
  Host host_;
  bool loading_ = false;
  GtkWindow* window_ = nullptr;
  GtkWidget* column_ = nullptr;  // the box of the menu bar (once attached) and the web view
  WebKitWebView* web_view_ = nullptr;
  guint save_timer_ = 0;
  std::shared_ptr<EventSink> events_;
};

}  // namespace kendrivel::app
