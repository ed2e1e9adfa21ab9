// The notice of a newer major version, dismissed through the dispatcher on a real catalogue:
// only a dismissal for good is stored, per major version, and only the exact value "true"
// counts as dismissed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/dispatcher.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::commands {
namespace {

using testing::call_error;
using testing::call_ok;

// Each test gets a catalogue of its own. The helpers stored() and store() go to the settings table
// directly, past the commands, so what was written is checked apart from what get_eol_banner_state
// reports.
class EolBannerCommandsTest : public ::testing::Test {
 protected:
  EolBannerCommandsTest() : dispatcher(AppState{catalogue.db()}, 2) {}

  bool dismissed(uint32_t major) {
    return call_ok(dispatcher, "get_eol_banner_state", {{"majorVersion", major}}).get<bool>();
  }

  std::string stored(const std::string& key) {
    auto value = catalogue.db().with_writer([&](persistence::Connection& conn) {
      return conn.query_rows("SELECT ifnull(value, 'NULL') FROM settings WHERE key = ?1",
                             persistence::text_column, key);
    });
    return value && !value->empty() ? value->front() : "<none>";
  }

  void store(const std::string& key, const std::string& value) {
    ASSERT_TRUE(catalogue.db().with_writer([&](persistence::Connection& conn) {
      return conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key,
                          value);
    }));
  }

  // Declared before the dispatcher, whose initialiser uses catalogue.db(): members are built in
  // this order and destroyed in reverse.
  testing::TestCatalogue catalogue;
  runtime::CommandDispatcher dispatcher;
};

TEST_F(EolBannerCommandsTest, OnlyADismissalForGoodIsStoredAndOnlyForItsMajorVersion) {
  EXPECT_FALSE(dismissed(2));

  EXPECT_TRUE(call_ok(dispatcher, "dismiss_eol_banner", {{"majorVersion", 2}, {"permanent", false}})
                  .is_null());
  EXPECT_FALSE(dismissed(2));
  EXPECT_EQ(stored("eol_dismissed_v2"), "<none>");

  // The second pass repeats the dismissal and must answer null again instead of failing on the row
  // that is already there.
  for (int time = 0; time < 2; ++time) {
    EXPECT_TRUE(
        call_ok(dispatcher, "dismiss_eol_banner", {{"majorVersion", 2}, {"permanent", true}})
            .is_null());
  }
  EXPECT_EQ(stored("eol_dismissed_v2"), "true");
  EXPECT_TRUE(dismissed(2));
  EXPECT_FALSE(dismissed(3));

  // The largest uint32 shows that the version reaches the key as unsigned digits; taken as a
  // signed 32-bit number it would become -1.
  ASSERT_TRUE(call_ok(dispatcher, "dismiss_eol_banner",
                      {{"majorVersion", 4294967295u}, {"permanent", true}})
                  .is_null());
  EXPECT_EQ(stored("eol_dismissed_v4294967295"), "true");
  EXPECT_TRUE(dismissed(4294967295u));
}

TEST_F(EolBannerCommandsTest, AnyStoredValueButExactlyTrueIsNotDismissed) {
  for (const char* value : {"TRUE", "1", " true", "true ", ""}) {
    store("eol_dismissed_v0", value);
    EXPECT_FALSE(dismissed(0)) << "'" << value << "'";
  }
  store("eol_dismissed_v0", "true");
  EXPECT_TRUE(dismissed(0));
}

TEST_F(EolBannerCommandsTest, ArgumentsOutsideTheirTypesAreRefusedBeforeTheBody) {
  // -1 and 4294967296 lie one step outside uint32 at either end; cut to 32 bits they would become
  // 4294967295 and 0 and look valid. The last case leaves permanent out.
  for (const Json& arguments :
       {Json{{"majorVersion", -1}, {"permanent", true}},
        Json{{"majorVersion", 4294967296}, {"permanent", true}},
        Json{{"majorVersion", 1.5}, {"permanent", true}},
        Json{{"majorVersion", 2}, {"permanent", "yes"}}, Json{{"majorVersion", 2}}}) {
    EXPECT_FALSE(call_error(dispatcher, "dismiss_eol_banner", arguments).empty()) << arguments;
  }
  EXPECT_EQ(stored("eol_dismissed_v2"), "<none>");
}

}  // namespace
}  // namespace kendrivel::commands
