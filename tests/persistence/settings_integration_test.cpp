// The settings store on a real catalogue: rows planted by SQL are decoded by each key's reading
// rule and default, and the writers leave exactly the rows the readers expect.
#include "persistence/settings.h"

#include <gtest/gtest.h>

#include "support/catalogue.h"

namespace kendrivel::persistence {
namespace {

// GoogleTest builds a new fixture for each test, so rows planted in one test are not carried over
// by the fixture into the next. plant and stored go around the settings functions with plain SQL,
// which lets readers and writers be checked independently of each other.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // nullopt deletes the row.
  void plant(std::string_view key, std::optional<std::string> value) {
    // Deleting first means the insert works whether or not the key already had a row, and a
    // nullopt value simply stops here.
    catalogue.exec("DELETE FROM settings WHERE key = ?1", key);
    if (value) catalogue.exec("INSERT INTO settings (key, value) VALUES (?1, ?2)", key, *value);
  }

  // The query result is layered: the outer layer says whether the query worked, the next whether a
  // row was found, the innermost whether its value was NULL. A missing row and a NULL value both
  // come back as nullopt; a failed query does too, but also fails the test.
  std::optional<std::string> stored(std::string_view key) {
    auto value = db().with_writer([&](Connection& conn) {
      return conn.query_optional(
          "SELECT value FROM settings WHERE key = ?1",
          [](const Row& row) { return row.optional_text(0); }, key);
    });
    EXPECT_TRUE(value);
    return value && *value ? **value : std::nullopt;
  }

  const Database& db() const { return catalogue.db(); }

  testing::TestCatalogue catalogue;
};

TEST_F(SettingsStoreTest, NumbersAndFlagsReadByTheirRulesAndDefaults) {
  struct Case {
    std::optional<std::string> stored;
    uint32_t preview;   // preview_pane_width: unsigned, clamped to 200..10000, default 350
    int32_t sidebar;    // sidebar_width: signed, clamped to 200..400, default 256
    int32_t thumbnail;  // grid_thumbnail_size: signed, not clamped, default 128
    uint32_t interval;  // sync_interval_minutes: unsigned, not clamped, default 10
  };
  // Parsing comes before clamping, and text that does not parse gives the default. "-5" is refused
  // by the unsigned keys (350 and 10), while the signed sidebar reads -5 and clamps it to 200.
  // "4294967295" fits uint32_t, so preview clamps to 10000, but it overflows int32_t, so sidebar
  // falls back to 256 instead of clamping to 400.
  const Case cases[] = {
      {std::nullopt, 350, 256, 128, 10},
      {"150", 200, 200, 150, 150},
      {"20000", 10000, 400, 20000, 20000},
      {"+300", 300, 300, 300, 300},
      {"-5", 350, 200, -5, 10},
      {"-0", 350, 200, 0, 10},
      {"300 ", 350, 256, 128, 10},
      {" 300", 350, 256, 128, 10},
      {"300px", 350, 256, 128, 10},
      {"3e2", 350, 256, 128, 10},
      {"3.0", 350, 256, 128, 10},
      {"", 350, 256, 128, 10},
      {"+", 350, 256, 128, 10},
      {"+-5", 350, 256, 128, 10},
      {"0", 200, 200, 0, 0},
      {"99999999999", 350, 256, 128, 10},
      {"4294967295", 10000, 256, 128, 4294967295u},
      {"4294967296", 350, 256, 128, 10},
  };
  for (const auto& c : cases) {
    // The same text goes under all four keys, so each table row shows the four reading rules side
    // by side.
    for (auto key :
         {"preview_pane_width", "sidebar_width", "grid_thumbnail_size", "sync_interval_minutes"}) {
      plant(key, c.stored);
    }
    const std::string label = c.stored.value_or("<no row>");
    EXPECT_EQ(read_preview_pane_width(db()), c.preview) << label;
    EXPECT_EQ(read_sidebar_width(db()), c.sidebar) << label;
    EXPECT_EQ(read_grid_thumbnail_size(db()), c.thumbnail) << label;
    EXPECT_EQ(read_sync_interval_minutes(db()), c.interval) << label;
  }

  // Only the exact lowercase text "true" turns a flag on; a missing row or any other spelling here
  // reads as false, not as an error. The first entry names the pair type because it cannot be
  // deduced from bare braces.
  for (auto [text, on] : {std::pair<std::optional<std::string>, bool>{std::nullopt, false},
                          {"true", true},
                          {"TRUE", false},
                          {"True", false},
                          {"1", false},
                          {" true", false},
                          {"yes", false}}) {
    for (auto key : {"show_hidden", "allow_system_drive_sources", "preview_pane_visible",
                     "first_run_completed", "mcp_server_enabled", "index_hidden_files"}) {
      plant(key, text);
    }
    const std::string label = text.value_or("<no row>");
    EXPECT_EQ(read_show_hidden(db()), on) << label;
    EXPECT_EQ(read_allow_system_drive_sources(db()), on) << label;
    EXPECT_EQ(read_preview_pane_visible(db()), on) << label;
    EXPECT_EQ(read_first_run_completed(db()), on) << label;
    EXPECT_EQ(read_mcp_server_enabled(db()), on) << label;
    // This reader takes a Connection instead of the Database, so it has to run inside with_reader.
    EXPECT_EQ(db().with_reader(
                  [](Connection& conn) -> Result<bool> { return read_index_hidden_files(conn); }),
              on)
        << label;
  }
  // A value that is not text (the column's affinity makes numbers text) counts as missing.
  catalogue.exec(
      "INSERT OR REPLACE INTO settings (key, value) VALUES ('show_hidden', CAST('true' AS BLOB))");
  catalogue.exec(
      "INSERT OR REPLACE INTO settings (key, value) VALUES ('sidebar_width', CAST('300' AS BLOB))");
  EXPECT_EQ(read_show_hidden(db()), false);
  // 300 lies within 200..400 and would come back unchanged if the blob were accepted; 256 shows
  // that the default was used.
  EXPECT_EQ(read_sidebar_width(db()), 256);
}

TEST_F(SettingsStoreTest, TextsAndCompositesFallBackKeyByKey) {
  EXPECT_EQ(read_row_density(db()), "comfortable");
  EXPECT_EQ(read_font_size(db()), "medium");
  EXPECT_EQ(read_default_source_view(db()), "folder");
  EXPECT_EQ(read_walkthrough_status(db()), "not_started");
  EXPECT_EQ(read_last_seen_release_notes(db()).value(), std::nullopt);
  // Row density is not checked against a list of known names, so unknown text is passed through.
  // For the release notes an empty text stays distinct from a missing row, which reads as nullopt.
  plant("row_density", "nonsense");
  plant("last_seen_release_notes", "");
  EXPECT_EQ(read_row_density(db()), "nonsense");
  EXPECT_EQ(read_last_seen_release_notes(db()).value(), std::optional<std::string>(""));

  using Texts = std::pair<std::string, std::string>;
  auto sort = [&] {
    auto read = read_default_sort(db());
    EXPECT_TRUE(read);
    return read ? Texts(read->column, read->direction) : Texts();
  };
  EXPECT_EQ(sort(), Texts("name", "asc"));
  // sort_column and sort_direction are used when the matching default_sort_ key has no row; name
  // and asc apply when neither has one.
  plant("sort_column", "size");
  plant("sort_direction", "desc");
  EXPECT_EQ(sort(), Texts("size", "desc"));
  // An empty value still counts as present, so it wins over "size". The direction is resolved
  // separately and keeps coming from sort_direction.
  plant("default_sort_column", "");
  EXPECT_EQ(sort(), Texts("", "desc"));

  plant("theme_dark", "nord");
  auto theme = read_theme_settings(db());
  ASSERT_TRUE(theme);
  // Only the dark theme was planted, so the other three fields show their defaults. Comparing the
  // dumped text also pins the field names and their order.
  EXPECT_EQ(Json(*theme).dump(),
            R"({"mode":"manual","lightTheme":"catppuccin-latte","darkTheme":"nord",)"
            R"("manualTheme":"catppuccin-mocha"})");

  // The whole text must be a signed 64-bit number. One past INT64_MAX gives no id instead of being
  // clamped, and the read itself still succeeds.
  for (auto [text, id] :
       {std::pair<std::optional<std::string>, std::optional<int64_t>>{std::nullopt, std::nullopt},
        {"+12", 12},
        {"-3", -3},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {" 4", std::nullopt},
        {"", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt}}) {
    plant("default_startup_id", text);
    auto startup = read_default_startup(db());
    ASSERT_TRUE(startup);
    EXPECT_EQ(startup->type, "");
    EXPECT_EQ(startup->id, id) << text.value_or("<no row>");
  }
}

TEST_F(SettingsStoreTest, JsonKeysReadTheirRecordsOrFailWithTheReadersText) {
  auto hotkey = read_global_hotkey(db());
  ASSERT_TRUE(hotkey);
  EXPECT_EQ(*hotkey, models::default_global_hotkey());
  EXPECT_EQ(read_keybindings(db()), models::KeybindingMap{});

  // Unknown fields are ignored, and absent modifiers become an empty list; key is the one field
  // that must be there.
  plant("global_hotkey", R"({"key":"K","extra":1})");
  EXPECT_EQ(read_global_hotkey(db()), (models::GlobalHotkeyDef{"K", {}}));
  struct Case {
    const char* key;
    const char* stored;
    const char* error;
  };
  // Unlike the number and flag keys, bad JSON is an error and does not fall back to the default.
  // An empty text is parsed too, so it fails at column 1 instead of counting as a missing row.
  const Case refused[] = {
      {"global_hotkey", "{}", "missing field `key`"},
      {"global_hotkey", "not json",
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       "last read: 'no'"},
      {"global_hotkey", R"({"key":"a","key":"b"})", "duplicate field `key`"},
      {"keybindings", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"keybindings", R"({"open":{"key":"o","modifiers":[],"modifiers":[]}})",
       "duplicate field `modifiers`"},
      {"keybindings", R"({"open":{"modifiers":[]}})", "missing field `key`"},
  };
  for (const auto& c : refused) {
    plant(c.key, c.stored);
    const bool hotkey_key = std::string_view(c.key) == "global_hotkey";
    // Both readers run on each pass, but only the one that owns c.key is judged; the other may
    // still see a row left by an earlier case.
    auto hotkey_read = read_global_hotkey(db());
    auto map_read = read_keybindings(db());
    ASSERT_FALSE(hotkey_key ? bool(hotkey_read) : bool(map_read)) << c.stored;
    EXPECT_EQ(hotkey_key ? hotkey_read.error().message() : map_read.error().message(), c.error)
        << c.stored;
    EXPECT_EQ(stored(c.key), c.stored) << "a failed read changes nothing";
  }
  // Of a repeated action the last one counts.
  plant("keybindings", R"({"open":{"key":"a"},"open":{"key":"b"}})");
  // Repeating an action name is accepted and the later entry wins, whereas a repeated field inside
  // one record is refused, as in the table above.
  EXPECT_EQ(read_keybindings(db()), (models::KeybindingMap{{"open", {"b", {}}}}));
}

TEST_F(SettingsStoreTest, WritersStoreTheEncodedValue) {
  ASSERT_TRUE(write_show_hidden(db(), true));
  // Writers store the number as given: -5 is kept although read_sidebar_width would clamp it to
  // 200.
  ASSERT_TRUE(write_sidebar_width(db(), -5));
  ASSERT_TRUE(write_preview_pane_width(db(), 4294967295u));
  ASSERT_TRUE(write_default_startup(db(), "scope", -7));
  EXPECT_EQ(stored("show_hidden"), "true");
  EXPECT_EQ(stored("sidebar_width"), "-5");
  EXPECT_EQ(stored("preview_pane_width"), "4294967295");
  EXPECT_EQ(stored("default_startup_type"), "scope");
  EXPECT_EQ(stored("default_startup_id"), "-7");
  // Clearing leaves both rows in place with empty texts, so stored returns "" here and not
  // nullopt.
  ASSERT_TRUE(clear_default_startup_keys(db()));
  EXPECT_EQ(stored("default_startup_type"), "");
  EXPECT_EQ(stored("default_startup_id"), "");

  // mark_first_run_completed leaves an existing row alone, even one holding "false";
  // write_first_run_completed overwrites it.
  plant("first_run_completed", "false");
  ASSERT_TRUE(mark_first_run_completed(db()));
  EXPECT_EQ(stored("first_run_completed"), "false");
  ASSERT_TRUE(write_first_run_completed(db()));
  EXPECT_EQ(stored("first_run_completed"), "true");

  // The number becomes part of the key, so 0 gives eol_dismissed_v0. Marking it twice succeeds and
  // still leaves a single row.
  ASSERT_TRUE(mark_eol_banner_dismissed(db(), 0));
  ASSERT_TRUE(mark_eol_banner_dismissed(db(), 0));
  EXPECT_EQ(stored("eol_dismissed_v0"), "true");
  EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM settings WHERE key LIKE 'eol%'"), 1);

  const models::KeybindingMap map{{"open", {"o", {"ctrl"}}}};
  ASSERT_TRUE(write_keybindings(db(), map, models::to_json_text(map)));
  EXPECT_EQ(stored("keybindings"), R"({"open":{"key":"o","modifiers":["ctrl"]}})");
  // An empty map removes the row instead of storing "{}", and the reader turns the missing row
  // back into an empty map.
  ASSERT_TRUE(write_keybindings(db(), {}, "{}"));
  EXPECT_EQ(stored("keybindings"), std::nullopt);
  EXPECT_EQ(read_keybindings(db()), models::KeybindingMap{});
}

// The pairs are one transaction: when the second row is refused, the first keeps its value.
TEST_F(SettingsStoreTest, PairWritersNeverLeaveHalfAPair) {
  // These values must be written before the trigger exists, since it would refuse them as well.
  // They are what the failed writes below have to leave behind.
  ASSERT_TRUE(write_default_sort(db(), "size", "desc"));
  ASSERT_TRUE(write_default_startup(db(), "source", 3));
  // RAISE(ABORT) undoes only the statement that failed. An earlier write in the same transaction
  // stays until a rollback, so a first row that keeps its old value shows that the pair was rolled
  // back as a whole.
  catalogue.exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON settings WHEN NEW.key IN "
      "('default_sort_direction', 'default_startup_id') BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto sort = write_default_sort(db(), "name", "asc");
  ASSERT_FALSE(sort);
  EXPECT_EQ(sort.error().message(), "refused");
  auto startup = write_default_startup(db(), "scope", 9);
  ASSERT_FALSE(startup);
  // Clearing writes the same two keys, so the trigger stops it too, and the type must remain
  // "source" instead of becoming empty.
  EXPECT_FALSE(clear_default_startup_keys(db()));
  EXPECT_EQ(stored("default_sort_column"), "size");
  EXPECT_EQ(stored("default_sort_direction"), "desc");
  EXPECT_EQ(stored("default_startup_type"), "source");
  EXPECT_EQ(stored("default_startup_id"), "3");
}

TEST_F(SettingsStoreTest, IndexHiddenFilesRowReaderRefusesWhatItCannotRead) {
  // Prepares the SQL and hands the statement over without stepping it, so
  // index_hidden_files_from_row has to fetch the row itself. A prepare error is passed on as the
  // result.
  auto run = [&](std::string_view sql) {
    return db().with_reader([&](Connection& conn) -> Result<std::string> {
      auto statement = conn.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      return index_hidden_files_from_row(*statement);
    });
  };
  EXPECT_EQ(run("SELECT 'true'"), "true");
  // SQLite treats an unbound parameter as NULL; it is refused here just like the literal NULL
  // below.
  EXPECT_FALSE(run("SELECT ?1"));
  // No row was planted for this key, so the query is valid but yields nothing, which is reported
  // as kNotFound.
  auto none = run("SELECT value FROM settings WHERE key = 'index_hidden_files'");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), ErrorCode::kNotFound);
  EXPECT_FALSE(run("SELECT NULL"));
}

}  // namespace
}  // namespace kendrivel::persistence
