// The window "main": a GTK window holding the web view that shows the embedded page. The page
// is served from memory under kendrivel://localhost, local files inside the asset scope under
// asset://localhost; calls of the page go to the command router, events come back as script.
// The page may never leave its own origin: other addresses open in the system's browser.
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
    runtime::CommandRouter* router = nullptr;
    const runtime::AssetScope* asset_scope = nullptr;
    std::filesystem::path window_state_file;
    std::filesystem::path web_data_dir;  // local storage of the page
    std::filesystem::path web_cache_dir;
    std::function<void()> on_destroyed;
    // The application menu above the page and the window's accelerators; both optional.
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* accelerators = nullptr;
  };

  explicit MainWindow(Options options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Restores the saved state (or the configured size) and loads the page.
  void open();
  void show();
  // Destroys the window; the destroyed handler runs.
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
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  guint save_timer_ = 0;
  std::shared_ptr<EventSink> events_;
};

}  // namespace kendrivel::app
