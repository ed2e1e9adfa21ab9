// The interface in Debian's Chromium (playwright-core) against the real executable in test mode:
// a fresh data folder, then a catalogue made beforehand with one source of a million rows, to
// which the page adds a real folder of its own.
#include <gtest/gtest.h>

#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/large_catalogue.h"
#include "support/page_script.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

TEST(InterfaceInChromium, AFreshDataFolderShowsTheEmptyState) {
  TempDir home;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  testing::run_page_script("interface_page.mjs", app.origin(), app.token(), {"fresh"});
  EXPECT_EQ(app.stop(), 0);
}

TEST(InterfaceInChromium, BrowsesSourcesInTabsAndPanesWithTheKeyboard) {
  TempDir home;
  TempDir data;
  TempDir work;
  {
    auto db = persistence::Database::open(data.path() / persistence::kDatabaseFileName);
    ASSERT_TRUE(db) << db.error().message();
    testing::add_filled_source(*db, 1, "idle", 0, 1'000'000);
    // Indexed a moment ago and for long, so the start-up refresh leaves its rows alone.
    testing::exec_sql(*db,
                      "UPDATE sources SET last_synced_at = CAST(strftime('%s', 'now') AS INTEGER),"
                      " last_index_duration_ms = 3600000 WHERE id = 1");
  }
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(),
                ChildProcess::Env{{"KENDRIVEL_DATA_DIR", data.path().string()}});
  testing::run_page_script("interface_page.mjs", app.origin(), app.token(), {"browse", work.path().string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
