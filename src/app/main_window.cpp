/*
 * Builds the GTK window around one web view and carries what passes between page and program. Page
 * resources and local files are requests on two custom URI schemes; commands are script messages
 * that go to the host's router and are answered on the main thread; events go out as script
 * through a sink that other threads may hold. The callbacks work on the window's raw address, so
 * its destruction clears the window, the view and the sink's pointer together. Until a host is
 * attached, commands and file requests get an error, while page resources are already served.
 */
#include "app/main_window.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_icon.h"
#include "app/file_drops.h"
#include "app/main_thread.h"
#include "net/url.h"
#include "platform/opener.h"
#include "runtime/app_config.h"
#include "runtime/asset_table.h"
#include "runtime/page_permissions.h"
#include "util/json_text.h"
#include "util/json_write.h"

namespace kendrivel::app {
namespace {

// Must match the detail after `::` in the signal name that the constructor connects, or the page's
// messages reach no callback.
constexpr const char* kMessageHandler = "kendrivel";
constexpr guint kSaveDelayMs = 400;

GQuark error_quark() { return g_quark_from_static_string("kendrivel-page"); }

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(error_quark(), 1, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& mime_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", runtime::kPageOrigin);
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// What follows the scheme's origin in a request address: path, query and fragment.
std::string request_target(WebKitURISchemeRequest* request, std::string_view scheme) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = fmt::format("{}://localhost", scheme);
  if (uri.starts_with(prefix)) return std::string(uri.substr(prefix.size()));
  return std::string(webkit_uri_scheme_request_get_path(request));
}

// Turns events into script calls on the page. The view's pointer sits in a shared cell of its own,
// so a script already queued on the main loop keeps the cell alive and finds it empty after
// detach(), even if the sink itself is gone.
class WebViewEventSink final : public EventSink {
 public:
  explicit WebViewEventSink(WebKitWebView* view) : view_(std::make_shared<WebKitWebView*>(view)) {}
  // The script is composed on the calling thread and run on the main one. Invalid UTF-8 is
  // replaced instead of throwing. An event `x` with a null payload becomes
  // `window.__kendrivelDeliver && window.__kendrivelDeliver("x", null);`, so an event that comes
  // before the page has defined the function is dropped without a script error.
  void emit(std::string_view name, const Json& payload) override {
    // JSON text is a valid script expression, so the event cannot break out of the call.
    std::string script =
        fmt::format("window.__kendrivelDeliver && window.__kendrivelDeliver({}, {});",
                    Json(name).dump(-1, ' ', true, Json::error_handler_t::replace),
                    payload.dump(-1, ' ', true, Json::error_handler_t::replace));
    run_on_main([view = view_, script = std::move(script)] {
      if (*view == nullptr) return;
      webkit_web_view_evaluate_javascript(*view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }
  void detach() { *view_ = nullptr; }

 private:
  std::shared_ptr<WebKitWebView*> view_;  // touched on the main thread only
};

}  // namespace

struct MainWindow::Callbacks {
  static void serve_page(WebKitURISchemeRequest* request, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    auto asset = runtime::get_asset(window->options_.context->assets,
                                    request_target(request, runtime::kPageScheme));
    if (!asset) {
      finish_with_error(request, asset.error().message());
      return;
    }
    // The bytes move to a heap string that GBytes deletes with its last reference, because WebKit
    // may read the stream after this callback has returned.
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_with_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                       asset->mime_type);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void serve_local_file(WebKitURISchemeRequest* request, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    std::string target = request_target(request, runtime::kAssetScheme);
    // Query and fragment are cut before decoding, so that an encoded `?` or `#` stays part of the
    // name: `/a%3Fb.png?v=2` becomes `/a%3Fb.png`, then `/a?b.png`.
    target = net::percent_decode(target.substr(0, target.find_first_of("?#")));
    if (window->host_.asset_scope == nullptr) {
      finish_with_error(request, "the window is not open yet");
      return;
    }
    // The opened file carries a descriptor; release() below hands it to the stream, which closes
    // it because of TRUE.
    auto file = window->host_.asset_scope->open(target);
    if (!file) {
      finish_with_error(request, file.error().message());
      return;
    }
    // Read from the descriptor the scope checked: the name may lead elsewhere by now.
    GInputStream* stream = g_unix_input_stream_new(file->fd.release(), TRUE);
    finish_with_stream(request, stream, static_cast<gint64>(file->size), file->mime_type);
    g_object_unref(stream);
  }

  // Takes an object such as `{"cmd": "name", "args": {}}`; without `args` the command gets an
  // empty object. TRUE is returned on every path and tells WebKit that the reply is taken care of
  // here, at once or later.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const char* uri = window->web_view_ ? webkit_web_view_get_uri(window->web_view_) : nullptr;
    runtime::CallContext context{uri != nullptr && runtime::is_embedded_page_uri(uri),
                                 window->options_.context->config->main_window.label};

    char* text = jsc_value_to_json(value, 0);
    Json message = text != nullptr ? parse_json_or_discarded(text) : Json();
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "Invalid command message");
      return TRUE;
    }
    if (window->host_.router == nullptr) {
      webkit_script_message_reply_return_error_message(reply, "the window is not open yet");
      return TRUE;
    }
    std::string command = message["cmd"].get<std::string>();
    Json arguments = message.contains("args") ? message["args"] : Json::object();

    // The answer may come after this callback has returned, so the reply and the script context
    // are held by a reference each. The work posted below uses and releases them on the main
    // thread, whichever thread the router answers from.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    window->host_.router->route(
        command, std::move(arguments), context, [reply, js](commands::CommandReply result) {
          run_on_main([reply, js, result = std::move(result)] {
            if (result) {
              std::string json = json_text(*result);
              JSCValue* answer = jsc_value_new_from_json(js, json.c_str());
              webkit_script_message_reply_return_value(reply, answer);
              g_object_unref(answer);
            } else {
              webkit_script_message_reply_return_error_message(reply,
                                                               result.error().message().c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
          });
        });
    return TRUE;
  }

  // The page stays on its own origin. Links and new windows to web or mail addresses open in the
  // system's applications; everything else is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    // Only a navigation in place may use the embedded page; a request for a new window is ignored
    // even for the page's own address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        runtime::is_embedded_page_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // From here on nothing is loaded in the view; at most the address goes to the system. A
    // clicked web link is opened there, while the same address set by script without a click is
    // only logged.
    webkit_policy_decision_ignore(decision);
    const bool user_link =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (user_link && runtime::opener_url_allowed(uri)) {
      if (auto opened = platform::open_uri(uri); !opened) {
        spdlog::warn("main window: {}", opened.error().message());
      }
    } else {
      spdlog::warn("main window: refused navigation to {}", uri);
    }
    return TRUE;
  }

  // TRUE stops GTK's default answer to a close request, which destroys the window. The hidden
  // window keeps its page loaded, and show() brings it back.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    // Closing keeps the application running: the window is only hidden.
    window->save_state();
    gtk_widget_hide(widget);
    return TRUE;
  }

  // Runs for destroy() and for a destruction that GTK starts itself. The timer goes first, as its
  // callback holds the raw window pointer; then the sink is emptied, because other owners may
  // still emit through it. The host is told last, when alive() already answers false.
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->save_timer_ != 0) g_source_remove(window->save_timer_);
    window->save_timer_ = 0;
    std::static_pointer_cast<WebViewEventSink>(window->events_)->detach();
    window->window_ = nullptr;
    window->web_view_ = nullptr;
    if (window->host_.on_destroyed) window->host_.on_destroyed();
  }

  // Restarts the timer at each event, so a drag causes one write: events at 0, 100 and 200 ms lead
  // to a single save at about 600 ms. FALSE lets GTK go on handling the event.
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->save_timer_ != 0) g_source_remove(window->save_timer_);
    window->save_timer_ = g_timeout_add(
        kSaveDelayMs,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<MainWindow*>(data);
          // Cleared because the source ends with this call; a stale id would later be passed to
          // g_source_remove.
          w->save_timer_ = 0;
          w->save_state();
          return G_SOURCE_REMOVE;
        },
        window);
    return FALSE;
  }
};

// `this` is handed to the signals and scheme handlers below, so the object has to stay at one
// address. The context is kept as a pointer and must outlive the window.
MainWindow::MainWindow(Options options) : options_(std::move(options)) {
  const runtime::WindowConfig& config = options_.context->config->main_window;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory",
      options_.web_cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {runtime::kPageScheme, runtime::kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context, runtime::kPageScheme, Callbacks::serve_page,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, runtime::kAssetScheme,
                                         Callbacks::serve_local_file, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::kendrivel",
                   G_CALLBACK(Callbacks::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                         nullptr);

  // The context and the content manager can only be given at construction, hence g_object_new with
  // properties. The view takes its own references, and the local ones are dropped.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  GdkPixbuf* icon = app_icon(256);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_widget_set_name(GTK_WIDGET(window_), config.label.c_str());
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Callbacks::on_configure), this);
  // Maximizing and full screen arrive as state events and share the delayed save.
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Callbacks::on_configure), this);

  events_ = std::make_shared<WebViewEventSink>(web_view_);
  accept_file_drops(web_view_, events_);
}

MainWindow::~MainWindow() { destroy(); }

void MainWindow::load() {
  loading_ = true;
  std::string url = fmt::format("{}/{}", runtime::kPageOrigin,
                                options_.context->config->main_window.url);
  webkit_web_view_load_uri(web_view_, url.c_str());
}

void MainWindow::attach(Host host) {
  host_ = std::move(host);
  if (host_.menu_bar != nullptr) {
    // The view is already in the box, so the bar is added behind it and then moved to position 0.
    gtk_box_pack_start(GTK_BOX(column_), host_.menu_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(column_), host_.menu_bar, 0);
  }
  if (host_.accelerators != nullptr) gtk_window_add_accel_group(window_, host_.accelerators);
}

void MainWindow::open() {
  const runtime::WindowConfig& config = options_.context->config->main_window;
  bool visible = config.visible;
  // A saved state replaces the configured values. The normal size and place are set before
  // maximizing, so that leaving the maximized state returns to them; a place is restored only when
  // both coordinates were saved.
  if (auto saved = runtime::load_window_state(options_.window_state_file, config.label)) {
    gtk_window_set_default_size(window_, saved->width, saved->height);
    if (saved->x && saved->y) gtk_window_move(window_, *saved->x, *saved->y);
    gtk_window_set_decorated(window_, saved->decorated);
    if (saved->maximized) gtk_window_maximize(window_);
    if (saved->fullscreen) gtk_window_fullscreen(window_);
    visible = saved->visible;
  }
  if (!loading_) load();
  if (visible) show();
}

void MainWindow::show() {
  if (window_ == nullptr) return;
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// GTK emits `destroy` during this call, so on_destroy has set `window_` to null when it returns; a
// second call, such as the destructor's, does nothing.
void MainWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::save_state() {
  if (window_ == nullptr) return;
  const std::string& label = options_.context->config->main_window.label;
  // Starts from the stored state, so that fields not set below keep their last values: a window of
  // 900 by 600 that is then maximized is saved as maximized, still with 900 by 600.
  runtime::WindowState state = runtime::load_window_state(options_.window_state_file, label)
                                   .value_or(runtime::WindowState{});
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // Before the window is realized it has no GdkWindow, and it then counts as neither maximized nor
  // full screen.
  GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // The normal size and place are kept while the window is maximized or full screen.
  if (!state.maximized && !state.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window_, &width, &height);
    gtk_window_get_position(window_, &x, &y);
    state.width = width;
    state.height = height;
    state.x = x;
    state.y = y;
  }
  state.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  state.decorated = gtk_window_get_decorated(window_);
  // A state without a positive size is not written, and the file keeps what it had.
  if (state.width <= 0 || state.height <= 0) return;
  if (auto saved = runtime::save_window_state(options_.window_state_file, label, state); !saved) {
    spdlog::warn("main window: {}", saved.error().message());
  }
}

}  // namespace kendrivel::app
