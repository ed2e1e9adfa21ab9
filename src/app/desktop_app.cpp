#include "app/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_icon.h"
#include "app/drag_source.h"
#include "app/file_dialog.h"
#include "app/main_thread.h"
#include "app/main_window.h"
#include "app/menus.h"
#include "app/status_notifier.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/curl_http_client.h"
#include "platform/app_dirs.h"
#include "platform/color_scheme.h"
#include "platform/global_shortcut.h"
#include "platform/private_temp.h"
#include "platform/process_restart.h"
#include "runtime/app_context.h"
#include "runtime/asset_scope.h"
#include "runtime/dispatcher.h"
#include "runtime/e2e_bridge.h"
#include "runtime/e2e_mode.h"
#include "runtime/instance_handoff.h"
#include "runtime/shutdown.h"
#include "runtime/startup.h"
#include "runtime/window_state.h"
#include "util/expected_macros.h"
#include "util/log.h"
#include "util/tray_tooltip.h"

namespace kendrivel::app {
namespace {

// How long a launch that lost the data folder to another one waits for that one to listen: a
// window's set-up takes a second or two. Short, because an instance that never listens (a
// headless one, or one still migrating a large catalogue) keeps this launch from its message.
constexpr std::chrono::seconds kPatienceWithAStartingInstance{5};

GMainLoop* g_loop = nullptr;
int g_exit_code = 0;
// Set when the loop ends for a restart into this executable (after an update).
std::optional<std::filesystem::path> g_restart_executable;

// The window the global hotkey brings back; set once the window exists, on the main thread.
MainWindow* g_window = nullptr;

// Un-minimises, shows and focuses the main window, if there is one; on the main thread.
void show_main_window() {
  if (g_window == nullptr || !g_window->alive()) return;
  gtk_window_deiconify(g_window->window());
  g_window->show();
}

// A press of the global hotkey.
void on_global_hotkey() { run_on_main(show_main_window); }

// A second launch on this data folder asks for the window, as the hotkey does.
gboolean on_second_launch(gint, GIOCondition, gpointer channel) {
  while (static_cast<const platform::InstanceChannel*>(channel)->serve_next(show_main_window)) {
  }
  return G_SOURCE_CONTINUE;
}

// The tray icon, the application menu and the global hotkey (a key grab on the X display).
class GtkShell final : public runtime::DesktopShell {
 public:
  explicit GtkShell(std::shared_ptr<EventSink> events)
      : target_{[] { return g_window; }, std::move(events), request_exit} {
    auto shortcuts = platform::open_global_shortcuts();
    if (!shortcuts) spdlog::error("setup: no global shortcuts: {}", shortcuts.error().message());
    hotkey_ = std::make_shared<commands::GlobalHotkeyState>(
        shortcuts ? std::shared_ptr<platform::GlobalShortcuts>(std::move(*shortcuts)) : nullptr,
        on_global_hotkey);
  }
  ~GtkShell() override {
    set_tray_tooltip_setter(nullptr);
    if (menu_bar_ != nullptr) g_object_unref(menu_bar_);
    if (accelerators_ != nullptr) g_object_unref(accelerators_);
  }

  Status build_tray() override {
    // 44 px: the 22 px of a panel's icons at twice the scale; hosts scale it down.
    constexpr int kTrayIconSize = 44;
    GdkPixbuf* picture = app_icon(kTrayIconSize);
    auto created = StatusNotifierItem::create({
        .id = "kendrivel",
        .title = "Kendrivel",
        .icon = picture,
        .menu = tray_menu_entries(),
        .on_menu_event = [this](std::string_view id) { dispatch(id); },
    });
    g_object_unref(picture);
    ASSIGN_OR_RETURN(tray_, std::move(created));
    set_tray_tooltip_setter([tray = tray_.get()](const char* text) {
      run_on_main_and_wait([tray, text] { tray->set_tooltip(text); });
    });
    return {};
  }
  Status register_global_hotkey(const models::GlobalHotkeyDef& hotkey) override {
    return hotkey_->register_global_hotkey(hotkey);
  }
  Status build_app_menu() override {
    accelerators_ = gtk_accel_group_new();
    menu_bar_ = GTK_WIDGET(g_object_ref_sink(build_app_menu_bar(
        accelerators_, [this](std::string_view id) { dispatch(id); },
        [this](std::string_view standard) { run_standard_item(standard); })));
    return {};
  }

  const std::shared_ptr<commands::GlobalHotkeyState>& hotkey() const { return hotkey_; }
  GtkWidget* menu_bar() const { return menu_bar_; }
  GtkAccelGroup* accelerators() const { return accelerators_; }

 private:
  // Every menu event reaches both handlers, the tray's first.
  void dispatch(std::string_view id) const {
    on_tray_menu_event(target_, id);
    on_menu_event(target_, id);
  }
  void run_standard_item(std::string_view standard) const {
    if (standard == "quit-application") {
      request_exit(0);
      return;
    }
    if (g_window == nullptr || !g_window->alive()) return;
    webkit_web_view_execute_editing_command(
        g_window->web_view(),
        standard == "undo" ? WEBKIT_EDITING_COMMAND_UNDO : WEBKIT_EDITING_COMMAND_REDO);
  }

  MenuTarget target_;
  std::shared_ptr<commands::GlobalHotkeyState> hotkey_;
  std::unique_ptr<StatusNotifierItem> tray_;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accelerators_ = nullptr;
};

void add_host_plugins(runtime::CommandRouter& router, MainWindow* window) {
  router.add_plugin("plugin:process|exit", [](const Json& arguments, commands::ReplyCallback done) {
    int code = 0;
    if (arguments.is_object() && arguments.contains("code") &&
        arguments["code"].is_number_integer()) {
      code = arguments["code"].get<int>();
    }
    done(Json(nullptr));
    request_exit(code);
  });
  if (window == nullptr) return;
  router.add_plugin("plugin:window|inner_size",
                    [window](const Json&, commands::ReplyCallback done) {
                      run_on_main([window, done = std::move(done)] {
                        if (!window->alive())
                          return done(fail(ErrorCode::kNotFound, "window not found"));
                        GtkWidget* view = GTK_WIDGET(window->web_view());
                        int scale = gtk_widget_get_scale_factor(view);
                        done(Json{{"width", gtk_widget_get_allocated_width(view) * scale},
                                  {"height", gtk_widget_get_allocated_height(view) * scale}});
                      });
                    });
  router.add_plugin("plugin:dialog|open",
                    [window](const Json& arguments, commands::ReplyCallback done) {
                      open_file_dialog(window, arguments, std::move(done));
                    });
  router.add_plugin("plugin:window|scale_factor",
                    [window](const Json&, commands::ReplyCallback done) {
                      run_on_main([window, done = std::move(done)] {
                        if (!window->alive()) {
                          return done(fail(ErrorCode::kNotFound, "window not found"));
                        }
                        done(Json(gtk_widget_get_scale_factor(GTK_WIDGET(window->window()))));
                      });
                    });
}

// The updater's view of the application: its settings, its own HTTP client, and the restart, which
// ends the loop like Quit and then starts the new executable; the calling command waits for it.
std::shared_ptr<const updater::UpdaterContext> update_context(const runtime::AppConfig& config) {
  auto http = std::make_shared<net::CurlHttpClient>(net::ClientOptions{
      .user_agent = fmt::format("{}-updater/{}", config.product_name, config.version.text())});
  return std::make_shared<updater::UpdaterContext>(updater::UpdaterContext{
      .settings = runtime::updater_settings(config),
      .http = std::move(http),
      .restart =
          [](const std::filesystem::path& executable) {
            run_on_main([executable] {
              g_restart_executable = executable;
              if (g_loop != nullptr) g_main_loop_quit(g_loop);
            });
            while (true) std::this_thread::sleep_for(std::chrono::hours(1));
          },
  });
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  spdlog::error("{}", message);
}

// WebKit's DMA-BUF renderer has no GPU to draw with when the machine has no DRM render node, and
// then leaves a window exposed on an uncomposited X display unpainted: a closed menu or dialog
// leaves its rectangle blank over the page until the page redraws that part itself. There the
// older renderer is used, which repaints what is exposed. A value the user set stays.
void choose_web_renderer() {
  std::error_code error;
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (node.path().filename().string().starts_with("renderD")) return;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

void request_exit(int code) {
  run_on_main([code] {
    g_exit_code = code;
    if (g_loop != nullptr) g_main_loop_quit(g_loop);
  });
}

int run() {
  auto state_dir = platform::app_state_dir();
  if (!state_dir) {
    fatal(fmt::format("kendrivel: {}", state_dir.error().message()));
    return 1;
  }
  if (auto logging = init_logging(*state_dir); !logging) {
    fatal(fmt::format("kendrivel: {}", logging.error().message()));
    return 1;
  }

  auto context = runtime::generate_context_on_large_stack();
  if (!context) {
    fatal(fmt::format("kendrivel: failed to build the application configuration: {}",
                      context.error().message()));
    return 101;
  }

  auto e2e = runtime::read_e2e_options();
  if (!e2e) {
    fatal(fmt::format("Failed to setup app: {}", e2e.error().message()));
    return 1;
  }
  // A launch while Kendrivel runs on the same data folder brings that one forward and ends.
  if (runtime::hand_off_to_running_instance(std::chrono::milliseconds(0))) {
    spdlog::info("run: the running instance shows its window; this launch ends");
    return 0;
  }
  const bool windowed = !(e2e->enabled && e2e->headless);
  if (windowed) choose_web_renderer();
  if (windowed && !gtk_init_check(nullptr, nullptr)) {
    fatal(
        "kendrivel: cannot open the display (in the end-to-end test mode, "
        "KENDRIVEL_E2E_HEADLESS runs without one)");
    return 1;
  }

  auto events = std::make_shared<runtime::EventHub>();
  std::optional<GtkShell> shell;
  if (windowed) shell.emplace(events);
  // The page starts loading before the set-up, so that the web process starts beside it; its
  // calls reach the core only through the event loop, which runs after the set-up, and the
  // window is shown then. Without a data folder the set-up fails, and no page is loaded.
  std::unique_ptr<MainWindow> window;
  if (auto data_dir = platform::app_data_dir(); windowed && data_dir) {
    auto cache_dir = platform::app_cache_dir();
    window = std::make_unique<MainWindow>(MainWindow::Options{
        .context = &*context,
        .window_state_file = *data_dir / runtime::kWindowStateFileName,
        .web_data_dir = *data_dir / "webview",
        .web_cache_dir = (cache_dir ? *cache_dir : *data_dir) / "webview",
    });
    window->load();
  }
  auto startup =
      runtime::setup({events, e2e->enabled, shell ? &*shell : nullptr, e2e->sync_minute});
  if (!startup) {
    // Another launch took the data folder since the first ask: it answers once it has started.
    if (startup.error().code() == ErrorCode::kAlreadyExists &&
        runtime::hand_off_to_running_instance(kPatienceWithAStartingInstance)) {
      spdlog::info("run: the instance that started meanwhile shows its window; this launch ends");
      return 0;
    }
    fatal(fmt::format("Failed to setup app: {}", startup.error().message()));
    return 1;
  }
  runtime::ManagedState& state = startup->state;
  // The page's "Follow System" theme follows the desktop's appearance as it changes; the watch
  // runs on the main loop.
  auto color_scheme = platform::watch_color_scheme([events](bool prefers_dark) {
    events->emit(models::kSystemColorSchemeChangedEvent,
                 Json(models::SystemColorScheme{prefers_dark}));
  });

  commands::AppState app_state{
      state.db, events, state.search, state.indexing, state.sync_cancellation, state.connectors};
  if (shell) {
    app_state.hotkey = shell->hotkey();
    app_state.drag =
        std::make_shared<commands::NativeDrag>(std::make_shared<GtkDragFacility>(), events);
  }
  app_state.interval_tx = state.interval_tx;
  app_state.tasks = state.tasks;
  app_state.remote_sync = state.remote_sync;
  app_state.updates = update_context(*context->config);
  app_state.mcp = commands::mcp_server_control(state.mcp, KENDRIVEL_VERSION);
  runtime::CommandDispatcher commands(std::move(app_state));
  runtime::CommandRouter router(commands);
  runtime::add_core_plugins(router);

  std::vector<std::filesystem::path> fixed_roots{
      state.app_data_dir, persistence::catalogue_data_dir().value_or(state.app_data_dir)};
  if (auto temp = platform::private_temp_dir()) fixed_roots.push_back(*temp);
  runtime::AssetScope asset_scope(state.db, fixed_roots);

  if (window) {
    window->attach({
        .router = &router,
        .asset_scope = &asset_scope,
        .menu_bar = shell->menu_bar(),
        .accelerators = shell->accelerators(),
        .on_destroyed = runtime::on_main_window_destroyed,
    });
    events->attach(window->event_sink());
    g_window = window.get();
  }
  add_host_plugins(router, window.get());
  // Only a window can be brought forward: a second launch on a headless instance's folder ends
  // with the lock's message.
  auto second_launches =
      window ? runtime::listen_for_second_launches() : std::optional<platform::InstanceChannel>();
  if (second_launches) {
    g_unix_fd_add(second_launches->fd(), G_IO_IN, on_second_launch, &*second_launches);
  }

  // A display that goes away (the end of an X session) ends the process through exit() inside
  // GTK, past the loop's end below: the temporary copies go then too.
  std::atexit([] { runtime::on_main_window_destroyed(); });

  g_loop = g_main_loop_new(nullptr, FALSE);
  // A polite stop from the system is an exit request like any other. Caught from before the
  // bridge is announced, so that a stop right after the announcement is never the default death;
  // it is handled once the loop runs.
  // The end of the session hangs up on the processes it started.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }

  std::unique_ptr<runtime::E2EBridge> bridge;
  if (e2e->bridge) {
    auto started = runtime::E2EBridge::start(*e2e->bridge, router, context->assets, &asset_scope,
                                             events.get());
    if (!started) {
      fatal(fmt::format("Failed to setup app: {}", started.error().message()));
      return 1;
    }
    bridge = std::move(*started);
    events->attach(bridge->event_sink());
    std::printf("%s\n", bridge->announcement().c_str());
    std::fflush(stdout);
  }

  if (window) {
    window->open();
    spdlog::info("run: window {} opened", context->config->main_window.label);
  }

  g_main_loop_run(g_loop);
  spdlog::info("run: exiting with code {}", g_exit_code);
  g_window = nullptr;
  if (window) {
    window->save_state();
    window->destroy();
  } else {
    runtime::on_main_window_destroyed();  // the same clean-up at exit when there is no window
  }
  bridge.reset();
  // The content index runs programs of its own, which would outlive the process.
  state.search.stop();
  // Background threads (deferred migrations, removals, running commands) end with the process,
  // not before it: leave without running destructors under their feet.
  if (g_restart_executable) {
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    auto restarted = platform::replace_process(*g_restart_executable);
    spdlog::error("run: the restart failed: {}", restarted.error().message());
    g_exit_code = 1;
  }
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(g_exit_code);
}

}  // namespace kendrivel::app
