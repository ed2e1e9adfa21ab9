// The onboarding and help of the window in Debian's Chromium (playwright-core) against the real
// executable in test mode, on a catalogue whose first run is not completed, in a home with a
// Documents and a Downloads folder and a mail program that records what it is asked to open;
// then a second start after an update. And the keys of the shortcut list on a small folder,
// with a file manager that records what it is asked to show.
#include <gtest/gtest.h>

#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/desktop_peers.h"
#include "support/large_catalogue.h"
#include "support/page_script.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::TempDir;

TEST(OnboardingInChromium, WelcomeTourHelpAboutWhatsNewAndFeedback) {
  TempDir home;
  TempDir data;
  testing::write_file(home.path() / "Documents/report.md", "# Report\n");
  testing::write_file(home.path() / "Documents/notes/todo.txt", "milk\n");
  std::filesystem::create_directories(home.path() / "Downloads");
  {
    auto db = persistence::Database::open(data.path() / persistence::kDatabaseFileName);
    ASSERT_TRUE(db) << db.error().message();
    testing::exec_sql(*db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('first_run_completed', 'false')");
  }
  testing::RecordingHandler mail(home.path(), {"x-scheme-handler/mailto"}, "%u");
  auto env = mail.env();
  env["KENDRIVEL_DATA_DIR"] = data.path().string();
  const std::string record = (home.path() / "opened.txt").string();
  {
    BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), env);
    const bool passed = testing::run_page_script("onboarding_page.mjs", app.origin(), app.token(),
                                                 {home.path().string(), record, "first"});
    // As if the user had last run an older version.
    app.result_of("set_last_seen_release_notes", {{"version", "1.7.1"}});
    EXPECT_EQ(app.stop(), 0);
    if (!passed) return;
  }
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), env);
  testing::run_page_script("onboarding_page.mjs", app.origin(), app.token(),
                           {home.path().string(), record, "restarted"});
  EXPECT_EQ(app.stop(), 0);
}

TEST(KeysInChromium, EveryBindingOfTheShortcutListDoesWhatItSays) {
  TempDir home;
  TempDir work;
  const auto folder = work.path() / "keys";
  for (const char* name : {"alpha.txt", "beta.txt", "inner/deep.txt"}) {
    testing::write_file(folder / name, name);
  }
  // Shift+Ctrl+R shows the file in the file manager: a stand-in on a private session bus.
  testing::FileManagerBus files(home.path() / "shown.txt");
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(),
                testing::ChildProcess::Env{{"DBUS_SESSION_BUS_ADDRESS", files.address()}});
  testing::run_page_script("bindings_page.mjs", app.origin(), app.token(), {folder.string()});
  // The file manager's stand-in writes the call down once it has answered it.
  EXPECT_TRUE(testing::wait_until([&] { return !files.shown().empty(); }, 30s));
  EXPECT_EQ(app.stop(), 0);
  const auto shown = files.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(testing::path_of_file_uri(shown[0]), (folder / "alpha.txt").string());
}

}  // namespace
}  // namespace kendrivel
