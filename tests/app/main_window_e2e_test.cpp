// The window "main" with the real embedded page, under a private Xvfb display, driven by a
// stand-in dispatcher: the page's calls go through the web view's message handler and events
// come back through script.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <set>
#include <thread>

#include "runtime/event_hub.h"
#include "support/echo_invoker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::app {
namespace {

using namespace std::chrono_literals;

// Waits by running the default GLib context on the test's own thread, since GTK and WebKit deliver
// their callbacks there and a plain sleep would stall them. It sleeps 5 ms only when nothing was
// ready. The condition may itself spin, as those that call run_in_page do, so one check can
// outlast the deadline.
template <typename Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The timeout is a second longer than the duration, so the wait ends through the condition and not
// through the timeout.
void spin_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  spin_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
}

// Everything the window needs, owned in order of dependence: members are destroyed in reverse, so
// the window goes before the scope, database, context and router it was given pointers to, and the
// display goes after all of them.
struct Environment {
  testing::TempDir dir;
  testing::XvfbServer display;
  runtime::EventHub events;
  testing::EchoInvoker invoker{events};
  runtime::CommandRouter router{invoker};
  std::unique_ptr<runtime::AppContext> context;
  std::optional<persistence::Database> db;
  std::unique_ptr<runtime::AssetScope> scope;
  std::unique_ptr<MainWindow> window;
  bool destroyed = false;

  Environment() {
    // GTK can only start on a display, and the display member is already constructed when this
    // body runs.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display");
    runtime::add_core_plugins(router);
    context = std::make_unique<runtime::AppContext>(std::move(*runtime::generate_context()));
    db = std::move(*persistence::Database::open(dir / "kendrivel.db"));
    // One file inside the asset scope and one beside it, for the test of what the page may fetch.
    testing::write_file(dir / "data" / "note.txt", "inside the scope");
    testing::write_file(dir / "outside" / "secret.txt", "outside");
    scope =
        std::make_unique<runtime::AssetScope>(*db, std::vector<std::filesystem::path>{dir / "data"});
    window = std::make_unique<MainWindow>(MainWindow::Options{
        .context = context.get(),
        .window_state_file = dir / "data" / runtime::kWindowStateFileName,
        .web_data_dir = dir / "webview",
        .web_cache_dir = dir / "webview-cache",
    });
    // The host and the event sink are connected before the window opens, so the page's first calls
    // find a router.
    window->attach({
        .router = &router,
        .asset_scope = scope.get(),
        .on_destroyed = [this] { destroyed = true; },
    });
    events.attach(window->event_sink());
    window->open();
  }
};

// One environment shared by all tests of the suite, so they run against the same window and see
// what earlier tests did to it. The last test destroys that window, so any test that needs it has
// to come before.
Environment* env = nullptr;

// Runs an async function body in the page of a web view and answers its result as JSON.
nlohmann::json run_in_view(WebKitWebView* web_view, const std::string& body) {
  struct Call {
    bool done = false;
    nlohmann::json result;
    std::string error;
  } call;
  // WebKit wraps the text in an async function, which is why the bodies can use return and await.
  // The answer arrives in the callback once the promise settles; a rejected promise arrives as an
  // error.
  webkit_web_view_call_async_javascript_function(
      web_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          c->error = error->message;
          g_error_free(error);
        } else {
          // undefined has no JSON form, so a body without a return value answers null. g_free
          // accepts the null pointer of that case.
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          c->result = json != nullptr ? nlohmann::json::parse(json) : nlohmann::json();
          g_free(json);
          g_object_unref(value);
        }
        // Set last, because it ends the wait and the result must be complete by then.
        c->done = true;
      },
      &call);
  EXPECT_TRUE(spin_until([&] { return call.done; }));
  EXPECT_EQ(call.error, "") << body;
  return call.result;
}

nlohmann::json run_in_page(const std::string& body) {
  return run_in_view(env->window->web_view(), body);
}

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new Environment();
    // A finished load does not show that the page's script has set up its interface, so the second
    // wait asks the page itself.
    ASSERT_TRUE(spin_until([] {
      return webkit_web_view_get_estimated_load_progress(env->window->web_view()) >= 1.0;
    }));
    ASSERT_TRUE(spin_until(
        [] { return run_in_page("return window.__KENDRIVEL__ !== undefined;") == Json(true); }));
  }
  static void TearDownTestSuite() {
    delete env;
    env = nullptr;
  }
};

TEST_F(MainWindowTest, ShowsThePageWhichCallsCommandsAndFollowsEvents) {
  GtkWindow* window = env->window->window();
  EXPECT_STREQ(gtk_window_get_title(window), "Kendrivel");
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

  // The page started up through the message handler: without sources it asks for one.
  ASSERT_TRUE(spin_until([] {
    return run_in_page(
               "return document.querySelector('[data-testid=select-source]')?.textContent ?? '';") ==
           Json("Select a source to view files");
  }));
  EXPECT_EQ(run_in_page("return await window.__KENDRIVEL__.invoke('plugin:app|version');"),
            Json("1.8.2"));

  // Stays null until the snapshot arrives. A failed snapshot also leaves it null, so it shows up
  // as a timeout of the wait below.
  cairo_surface_t* shot = nullptr;
  webkit_web_view_get_snapshot(
      env->window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        *static_cast<cairo_surface_t**>(data) =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
      },
      &shot);
  ASSERT_TRUE(spin_until([&] { return shot != nullptr; }));
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(shot);
  std::set<uint32_t> colours;
  // The stride is the length of a row in bytes and can exceed width x 4, so rows are stepped by
  // it. With a stride of 3200, pixel x = 3 in row y = 2 starts at byte 2 x 3200 + 3 x 4 = 6412.
  const int stride = cairo_image_surface_get_stride(shot);
  const unsigned char* pixels = cairo_image_surface_get_data(shot);
  for (int y = 0; y < cairo_image_surface_get_height(shot); ++y) {
    for (int x = 0; x < cairo_image_surface_get_width(shot); ++x) {
      colours.insert(*reinterpret_cast<const uint32_t*>(pixels + y * stride + x * 4));
    }
  }
  EXPECT_GT(cairo_image_surface_get_width(shot), 0);
  EXPECT_GT(colours.size(), 10u) << "the page looks blank";
  cairo_surface_destroy(shot);

  // Calls go through the web view's message handler.
  EXPECT_EQ(run_in_page("return await window.__KENDRIVEL__.invoke('echo', {sourceId: 5});"),
            nlohmann::json::parse(R"({"sourceId":5})"));
  // A failed command rejects with a bare string and not an Error object, which is why typeof is
  // part of the answer.
  EXPECT_EQ(
      run_in_page("try { await window.__KENDRIVEL__.invoke('fail', {message: 'Failed to x: y'});"
                  "  return 'resolved'; } catch (e) { return {type: typeof e, text: e}; }"),
      nlohmann::json::parse(R"({"type":"string","text":"Failed to x: y"})"));
  EXPECT_EQ(run_in_page("try { await window.__KENDRIVEL__.invoke('plugin:window|set_focus');"
                        "  return 'resolved'; } catch (e) { return e; }"),
            "Command plugin:window|set_focus not allowed by ACL");

  // Events, emitted on any thread, come back as script; the payload cannot break out of it.
  run_in_page(
      "window.received = [];"
      "await window.__KENDRIVEL__.listen('file-changes', (d) => window.received.push(d.payload));");
  // The payload holds a closing script tag and the line separator U+2028, characters that could
  // end a script early if they were pasted in unescaped. Joining the thread does not mean that the
  // page has the event; the wait below runs the loop that delivers it.
  std::thread([] {
    env->events.emit("file-changes",
                     Json::parse(R"({"folderId":1,"changes":[{"path":"/a</script>\u2028"}]})"));
  }).join();
  ASSERT_TRUE(spin_until([] { return run_in_page("return window.received.length;") == Json(1); }));
  EXPECT_EQ(run_in_page("return window.received[0];"),
            nlohmann::json::parse(R"({"folderId":1,"changes":[{"path":"/a</script>\u2028"}]})"));
}

TEST_F(MainWindowTest, PageStaysInItsOriginAndAssetScope) {
  const std::string inside = (env->dir / "data" / "note.txt").string();
  const std::string outside = (env->dir / "outside" / "secret.txt").string();
  const std::string fetch =
      "try { const r = await fetch('asset://localhost' + encodeURI(path)); return await r.text(); }"
      " catch (e) { return 'refused'; }";
  // Dumping the path as JSON gives a quoted and escaped string literal that is also valid in
  // script.
  EXPECT_EQ(run_in_page("const path = " + Json(inside).dump() + ";" + fetch), "inside the scope");
  EXPECT_EQ(run_in_page("const path = " + Json(outside).dump() + ";" + fetch), "refused");

  run_in_page("window.location.href = 'http://127.0.0.1:9/elsewhere'; return null;");
  // A refused navigation gives nothing to wait for, so the loop runs for a fixed time in which a
  // wrongly allowed one would begin.
  spin_for(300ms);
  EXPECT_STREQ(webkit_web_view_get_uri(env->window->web_view()),
               "kendrivel://localhost/index.html");
  // The page's interface is still there, so the page itself survived the attempt.
  EXPECT_EQ(run_in_page("return window.__KENDRIVEL__ !== undefined;"), Json(true));
}

// The application loads the page while it sets up: until the window has its host, the page's
// calls and local-file requests are refused; once attached they are answered, and destroying
// the window runs the host's clean-up.
TEST_F(MainWindowTest, PageLoadedBeforeTheHostIsAnsweredOnlyOnceAttached) {
  const std::string note = (env->dir / "data" / "note.txt").string();
  // answer turns a rejection into text, so one script reports both calls in an array whether they
  // succeed or are refused.
  const std::string calls =
      "const answer = async (f) => { try { return await f(); } catch (e) { return String(e); } };"
      "return [await answer(() => window.__KENDRIVEL__.invoke('echo', {sourceId: 5})),"
      " await answer(async () => (await fetch('asset://localhost' + encodeURI(" +
      Json(note).dump() + "))).text())];";
  // Lives outside the block because the callback writes to it while the window is being destroyed
  // at the end of the block.
  bool destroyed = false;
  {
    // A second window with folders of its own, so neither its saved state nor its web data mixes
    // with the shared window's.
    MainWindow early(MainWindow::Options{
        .context = env->context.get(),
        .window_state_file = env->dir / "early" / runtime::kWindowStateFileName,
        .web_data_dir = env->dir / "early-webview",
        .web_cache_dir = env->dir / "early-webview-cache",
    });
    early.load();
    ASSERT_TRUE(spin_until([&] {
      return run_in_view(early.web_view(), "return window.__KENDRIVEL__ !== undefined;") ==
             Json(true);
    }));
    // The page is there but has no router or scope yet: the command is refused with a message, and
    // the file request must not return the file's content.
    const Json refused = run_in_view(early.web_view(), calls);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_NE(refused[0].get<std::string>().find("the window is not open yet"),
              std::string::npos);
    EXPECT_NE(refused[1], "inside the scope");

    early.attach({.router = &env->router,
                  .asset_scope = env->scope.get(),
                  .on_destroyed = [&] { destroyed = true; }});
    // The same page runs the same script without a reload, so attaching takes effect on a page
    // that is already loaded.
    EXPECT_EQ(run_in_view(early.web_view(), calls),
              nlohmann::json::parse(R"([{"sourceId":5}, "inside the scope"])"));
  }
  EXPECT_TRUE(destroyed);
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndKeepsItsState) {
  const auto state_file = env->dir / "data" / runtime::kWindowStateFileName;
  // GTK delivers the close request through the main loop, so the window is still visible when this
  // call returns.
  gtk_window_close(env->window->window());
  ASSERT_TRUE(
      spin_until([] { return !gtk_widget_get_visible(GTK_WIDGET(env->window->window())); }));
  EXPECT_TRUE(env->window->alive());
  EXPECT_FALSE(env->destroyed);
  auto saved = runtime::load_window_state(state_file, "main");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 800);
  EXPECT_EQ(saved->height, 600);
  // The saved state says visible although the window is hidden now: closing must not make the next
  // start come up hidden.
  EXPECT_TRUE(saved->visible);

  env->window->show();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(env->window->window())));
  // Unlike closing, this ends the window for good: the host's callback runs and alive() turns
  // false, while the MainWindow object itself remains until the suite is torn down.
  env->window->destroy();
  EXPECT_TRUE(env->destroyed);
  EXPECT_FALSE(env->window->alive());
  env->events.emit("file-changes", Json::object());  // dropped: the window is gone
  // Gives the loop time to run whatever the event may have queued, so that a use of the destroyed
  // window would happen inside this test.
  spin_for(50ms);
}

}  // namespace
}  // namespace kendrivel::app
