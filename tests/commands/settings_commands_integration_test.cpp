// The setting commands called through the dispatcher with JSON on a real catalogue: each
// setter's refusal text leaves the store and the interface untouched, each accepted value is
// stored and announced with what the store holds, and the services a setting drives are told.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/dispatcher.h"
#include "sources/local_indexing.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::commands {
namespace {

using testing::call_command;
using testing::reply_text;

// A server that only records its changes, standing in for the loopback MCP server.
class RecordingMcpServer final : public commands::McpServerControl {
 public:
  // The folder is recorded before the refusal check, so a refused start still adds an entry to
  // `data_dirs` while `running` keeps its old value.
  Status start(const commands::McpStartContext& context) override {
    data_dirs.push_back(context.app_data_dir);
    if (refuse_start) return fail("Failed to bind MCP listener: address in use");
    running = true;
    return {};
  }
  // Counts each call, also when the server is not running, so a test can tell a requested stop
  // from a server that never started.
  Status stop() override {
    ++stops;
    running = false;
    return {};
  }

  // Holds for each start until the test clears it again.
  bool refuse_start = false;
  bool running = false;
  int stops = 0;
  // One entry for each start call, refused ones included, in call order.
  std::vector<std::filesystem::path> data_dirs;
};

// Each test gets its own catalogue, event sink, interval channel and recording server. A test
// calls commands with `ok` or `error`, then compares `rows()` with the expected store and
// `announced()` with the expected events. The channel's receiver and the recording server show
// what reached the services behind a setting.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialised, so the state can be filled from them
  // here. The optional services have to be set before the state is moved into the dispatcher; the
  // fixture keeps its own handles on the channel and on the server, and through these the tests
  // see what the commands did.
  SettingsCommandsTest() {
    AppState state{catalogue.db(), events, {}, indexing};
    state.interval_tx = interval_tx;
    state.mcp = mcp;
    dispatcher = std::make_unique<runtime::CommandDispatcher>(std::move(state), 4);
  }

  // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
  // After a failure the test runs on with the text "<failed>", which then shows up in the caller's
  // comparison as well.
  Json ok(std::string_view command, Json arguments = Json::object()) {
    auto reply = call_command(*dispatcher, command, std::move(arguments));
    EXPECT_TRUE(reply) << command << ": " << reply_text(reply);
    return reply ? *reply : Json("<failed>");
  }

  // The counterpart of `ok`: a command that succeeds where a refusal was expected fails the test
  // here and answers "<ok>", so the caller's comparison with the error text fails too.
  std::string error(std::string_view command, Json arguments = Json::object()) {
    auto reply = call_command(*dispatcher, command, std::move(arguments));
    EXPECT_FALSE(reply) << command << ": " << reply_text(reply);
    return reply ? std::string("<ok>") : reply.error().message();
  }

  // Every settings row, to show that a refused call changed nothing.
  std::string rows() const {
    // The two keys left out are none of those the tests here set; without them a catalogue whose
    // settings nobody touched reads as the empty string. The ifnull is needed because in SQL a
    // NULL operand makes the whole `||` result NULL, which would lose the key as well. Sorting by
    // key makes the text independent of the order in which the settings were written.
    auto text = catalogue.db().with_writer([](persistence::Connection& conn) {
      return conn.query_rows(
          "SELECT key || '=' || ifnull(value, 'NULL') FROM settings WHERE key NOT IN "
          "('color_labels_seeded', 'file_counts_recompute_revision') ORDER BY key",
          persistence::text_column);
    });
    std::string joined;
    // Each row ends with its own newline, so an expected text of one setting also ends with one.
    for (const std::string& row : text.value_or(std::vector<std::string>{})) joined += row + "\n";
    return joined;
  }

  // "name payload" of every event so far, then forgets them.
  std::vector<std::string> announced() {
    std::vector<std::string> lines;
    for (const auto& event : events->events())
      lines.push_back(event.name + " " + event.payload.dump());
    // Emptying the sink makes the next call cover just the commands run since this one. Without it
    // a later comparison would also list the events of earlier steps.
    events->clear();
    return lines;
  }

  // Members are initialised in the order they stand here and destroyed in reverse; several of the
  // ones below depend on that order.
  testing::TestCatalogue catalogue;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  // Built from the sink, so `events` must stay declared above it.
  std::shared_ptr<sources::LocalIndexing> indexing =
      std::make_shared<sources::LocalIndexing>(*events);
  // Starts at 600 seconds, which equals the default sync interval of 10 minutes; a refused
  // interval must leave the receiver at this value.
  std::pair<cloud::SyncIntervalSender, cloud::SyncIntervalReceiver> channel =
      cloud::SyncIntervalSender::channel(600);
  // A reference into `channel`, so it has to be declared after it. The constructor assigns the
  // state's sender from it, and `channel.second` then shows the values sent.
  cloud::SyncIntervalSender& interval_tx = channel.first;
  std::shared_ptr<RecordingMcpServer> mcp = std::make_shared<RecordingMcpServer>();
  // Declared last and so destroyed first, while the catalogue, the sink and the server it works
  // with still exist.
  std::unique_ptr<runtime::CommandDispatcher> dispatcher;
};

// The answers are compared as dumped text, not as JSON values, which also fixes the order of the
// fields and the form of numbers: the divider position has to be written 50.0, not 50.
TEST_F(SettingsCommandsTest, FreshCatalogueAnswersEveryDefault) {
  const std::pair<const char*, const char*> defaults[] = {
      {"get_show_hidden", "false"},
      {"get_index_hidden_files", "false"},
      {"get_allow_system_drive_sources", "false"},
      {"get_sync_interval", "10"},
      {"get_preview_pane_visible", "false"},
      {"get_preview_pane_width", "350"},
      {"get_sidebar_width", "256"},
      {"get_row_density", R"("comfortable")"},
      {"get_font_size", R"("medium")"},
      {"get_grid_thumbnail_size", "128"},
      {"get_theme_settings",
       R"({"mode":"manual","lightTheme":"catppuccin-latte","darkTheme":"catppuccin-mocha",)"
       R"("manualTheme":"catppuccin-mocha"})"},
      {"get_default_source_view", R"("folder")"},
      {"get_default_sort", R"({"column":"name","direction":"asc"})"},
      {"get_default_startup", R"({"type":"","id":null})"},
      {"get_walkthrough_status", R"("not_started")"},
      {"get_first_run_completed", "false"},
      {"get_last_seen_release_notes", "null"},
      {"get_global_hotkey", R"({"key":" ","modifiers":["ctrl","alt"]})"},
      {"get_keybindings", "{}"},
      {"get_mcp_server_enabled", "false"},
      {"load_tab_session", "[]"},
      {"load_pane_state",
       R"({"split_enabled":false,"active_pane":"left","divider_position":50.0})"},
  };
  // Structured bindings take the command and its expected text; the command is added to the
  // message because all defaults share this one line.
  for (const auto& [command, expected] : defaults)
    EXPECT_EQ(ok(command).dump(), expected) << command;
  // Asking for a default must not store it: after all the getters the settings are still empty.
  EXPECT_EQ(rows(), "");
}

// Two kinds of refusal appear here. An argument of the wrong JSON type, or a negative number for
// an unsigned one, gives an "invalid args" text naming the argument and the command. A value of
// the right type that the setting does not allow gives the setting's own text. Minutes of -5 get
// the first kind, minutes of 4 the second.
TEST_F(SettingsCommandsTest, RefusedValuesChangeNothingAndAnnounceNothing) {
  struct Case {
    const char* command;
    Json arguments;
    const char* error;
  };
  // The numbers lie just outside the limits: 79 and 257 for 80 to 256, 4 and 61 for 5 to 60. Words
  // must match exactly, so "Compact" and "compact " are both refused. Where two things are wrong
  // the text shows which check comes first: "color_label" with "up" reports the column, and
  // "folder" without an id reports the type. A null id counts as a missing one.
  const Case cases[] = {
      {"set_row_density",
       {{"density", "Compact"}},
       "Invalid row density. Must be 'compact', 'comfortable', or 'spacious'"},
      {"set_row_density",
       {{"density", "compact "}},
       "Invalid row density. Must be 'compact', 'comfortable', or 'spacious'"},
      {"set_font_size",
       {{"value", "Large"}},
       "Invalid font size. Must be 'small', 'medium', 'large', or 'xlarge'"},
      {"set_font_size",
       {{"value", ""}},
       "Invalid font size. Must be 'small', 'medium', 'large', or 'xlarge'"},
      {"set_grid_thumbnail_size",
       {{"size", 79}},
       "Invalid thumbnail size. Must be between 80 and 256"},
      {"set_grid_thumbnail_size",
       {{"size", 257}},
       "Invalid thumbnail size. Must be between 80 and 256"},
      {"set_grid_thumbnail_size",
       {{"size", -128}},
       "Invalid thumbnail size. Must be between 80 and 256"},
      {"set_grid_thumbnail_size",
       {{"size", "100"}},
       "invalid args `size` for command `set_grid_thumbnail_size`: invalid type: string \"100\", "
       "expected i32"},
      {"set_sync_interval", {{"minutes", 4}}, "Sync interval must be between 5 and 60 minutes"},
      {"set_sync_interval", {{"minutes", 61}}, "Sync interval must be between 5 and 60 minutes"},
      {"set_sync_interval", {{"minutes", 0}}, "Sync interval must be between 5 and 60 minutes"},
      {"set_sync_interval",
       {{"minutes", -5}},
       "invalid args `minutes` for command `set_sync_interval`: invalid value: integer `-5`, "
       "expected u32"},
      {"set_sync_interval",
       {{"minutes", 15.5}},
       "invalid args `minutes` for command `set_sync_interval`: invalid type: floating point "
       "`15.5`, expected u32"},
      {"set_preview_pane_width",
       {{"width", -1}},
       "invalid args `width` for command `set_preview_pane_width`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_theme_mode",
       {{"mode", "Manual"}},
       "Invalid theme mode. Must be 'follow-os' or 'manual'"},
      {"set_theme_mode",
       {{"mode", " follow-os"}},
       "Invalid theme mode. Must be 'follow-os' or 'manual'"},
      {"set_default_source_view",
       {{"view", "Grid"}},
       "Invalid view mode. Must be 'flat', 'folder', 'column', or 'grid'"},
      {"set_default_sort",
       {{"column", "color_label"}, {"direction", "up"}},
       "Invalid sort column 'color_label'. Must be one of: name, size, modified_at"},
      {"set_default_sort",
       {{"column", "size"}, {"direction", "DESC"}},
       "Invalid sort direction 'DESC'. Must be one of: asc, desc"},
      {"set_default_startup", {{"startupType", "Source"}, {"id", 1}}, "Invalid startup type"},
      {"set_default_startup", {{"startupType", "folder"}}, "Invalid startup type"},
      {"set_default_startup", {{"startupType", "source"}}, "ID required for startup type"},
      {"set_default_startup",
       {{"startupType", "scope"}, {"id", nullptr}},
       "ID required for startup type"},
      {"set_default_startup",
       {{"startupType", "scope"}, {"id", "7"}},
       "invalid args `id` for command `set_default_startup`: invalid type: string \"7\", "
       "expected i64"},
      {"set_walkthrough_status", {{"status", "Completed"}}, "Invalid walkthrough status"},
      {"set_walkthrough_status", {{"status", "done"}}, "Invalid walkthrough status"},
      {"set_show_hidden",
       {{"show", 1}},
       "invalid args `show` for command `set_show_hidden`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_keybindings",
       {{"keybindings", {{"open", {{"modifiers", {"ctrl"}}}}}}},
       "invalid args `keybindings` for command `set_keybindings`: missing field `key`"},
      {"set_global_hotkey",
       {{"hotkey", {{"key", nullptr}}}},
       "invalid args `hotkey` for command `set_global_hotkey`: invalid type: null, expected a "
       "string"},
  };
  // All cases share one catalogue and the store is compared after the loop, so a write by any of
  // them would still show there.
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, c.arguments), c.error) << c.command << " " << c.arguments.dump();
  }
  EXPECT_EQ(rows(), "");
  // No case may have announced anything; the sink has not been emptied since the start of the
  // test.
  EXPECT_EQ(announced(), std::vector<std::string>{});
  // None of the refused intervals may reach the scheduler: the receiver still holds the starting
  // 600 seconds.
  EXPECT_EQ(channel.second.current(), 600u);
}

// The cases run in order on one catalogue and build on each other. The empty light theme set first
// is still in the events of the next two theme commands, and the mode "follow-os" is in the event
// after it. Reordering the theme cases changes the expected payloads.
TEST_F(SettingsCommandsTest, AcceptedValuesAreStoredAndAnnounced) {
  struct Case {
    const char* command;
    Json arguments;
    std::vector<std::string> events;
  };
  // Setting `show_hidden` to true twice announces it twice, so an unchanged value is not filtered
  // out. The two widths below 200 are accepted without an event and raised: 150 and -5 both end up
  // as 200 in the rows compared further down. The thumbnail size 80 shows that the lower limit
  // itself is allowed. Theme ids are not checked against known schemes, so an empty one and
  // "no-such-scheme" are stored as given.
  const Case cases[] = {
      {"set_show_hidden",
       {{"show", true}},
       {R"(setting-changed {"key":"show_hidden","value":true})"}},
      {"set_show_hidden",
       {{"show", true}},
       {R"(setting-changed {"key":"show_hidden","value":true})"}},
      {"set_allow_system_drive_sources",
       {{"allow", true}},
       {R"(setting-changed {"key":"allow_system_drive_sources","value":true})"}},
      {"set_index_hidden_files", {{"value", true}}, {"index-hidden-files-changed true"}},
      {"set_preview_pane_visible", {{"visible", true}}, {"preview-pane-visible-changed true"}},
      {"set_preview_pane_width", {{"width", 150}}, {}},
      {"set_sidebar_width", {{"width", -5}}, {}},
      {"set_grid_thumbnail_size", {{"size", 80}}, {}},
      {"set_row_density", {{"density", "compact"}}, {R"(row-density-changed "compact")"}},
      {"set_font_size", {{"value", "xlarge"}}, {R"(font-size-changed "xlarge")"}},
      {"set_sync_interval", {{"minutes", 15}}, {"sync-interval-changed 15"}},
      {"set_theme_light",
       {{"themeId", ""}},
       {R"(theme-settings-changed {"mode":"manual","lightTheme":"","darkTheme":"catppuccin-mocha",)"
        R"("manualTheme":"catppuccin-mocha"})"}},
      {"set_theme_mode",
       {{"mode", "follow-os"}},
       {R"(theme-settings-changed {"mode":"follow-os","lightTheme":"","darkTheme":)"
        R"("catppuccin-mocha","manualTheme":"catppuccin-mocha"})"}},
      {"set_theme_manual",
       {{"themeId", "no-such-scheme"}},
       {R"(theme-settings-changed {"mode":"follow-os","lightTheme":"","darkTheme":)"
        R"("catppuccin-mocha","manualTheme":"no-such-scheme"})"}},
      {"set_default_source_view", {{"view", "grid"}}, {R"(default-source-view-changed "grid")"}},
      {"set_default_sort",
       {{"column", "modified_at"}, {"direction", "desc"}},
       {R"(default-sort-changed {"column":"modified_at","direction":"desc"})"}},
      {"set_default_startup",
       {{"startupType", "scope"}, {"id", 7}},
       {R"(default-startup-changed {"type":"scope","id":7})"}},
      {"set_walkthrough_status", {{"status", "skipped"}}, {}},
      {"set_first_run_completed", Json::object(), {}},
      {"set_last_seen_release_notes", {{"version", "1.8.2"}}, {}},
  };
  // A setter answers null on success. Since `announced` empties the sink, each case is compared
  // with its own events alone, and an empty list means that the command must stay silent.
  for (const auto& c : cases) {
    EXPECT_EQ(ok(c.command, c.arguments), Json(nullptr)) << c.command;
    EXPECT_EQ(announced(), c.events) << c.command;
  }
  // What all the cases together have left, in key order. A sort and a startup choice take two rows
  // each. There is no `theme_dark` row, although the theme events carry a dark theme: that value
  // is the default and was never stored. The interval is stored in minutes, while the channel
  // checked next gets seconds: 15 * 60 = 900.
  EXPECT_EQ(rows(),
            "allow_system_drive_sources=true\n"
            "default_sort_column=modified_at\n"
            "default_sort_direction=desc\n"
            "default_source_view=grid\n"
            "default_startup_id=7\n"
            "default_startup_type=scope\n"
            "first_run_completed=true\n"
            "font_size=xlarge\n"
            "grid_thumbnail_size=80\n"
            "index_hidden_files=true\n"
            "last_seen_release_notes=1.8.2\n"
            "preview_pane_visible=true\n"
            "preview_pane_width=200\n"
            "row_density=compact\n"
            "show_hidden=true\n"
            "sidebar_width=200\n"
            "sync_interval_minutes=15\n"
            "theme_light=\n"
            "theme_manual=no-such-scheme\n"
            "theme_mode=follow-os\n"
            "walkthrough_status=skipped\n");
  // The scheduler's channel holds the new period in seconds.
  EXPECT_EQ(channel.second.current(), 900u);
  // The getter answers in minutes, as the setter takes them, not in the channel's seconds.
  EXPECT_EQ(ok("get_sync_interval"), 15);
  EXPECT_EQ(ok("get_default_startup").dump(), R"({"type":"scope","id":7})");

  // Clearing brings back the answer of a fresh catalogue, an empty type with a null id, and
  // announces it under the same event name as setting does.
  EXPECT_EQ(ok("clear_default_startup"), Json(nullptr));
  EXPECT_EQ(announced(),
            std::vector<std::string>{R"(default-startup-changed {"type":"","id":null})"});
  EXPECT_EQ(ok("get_default_startup").dump(), R"({"type":"","id":null})");
  // An empty type is accepted where an unknown one such as "folder" is refused, and the id given
  // with it is kept.
  EXPECT_EQ(ok("set_default_startup", {{"startupType", ""}, {"id", 5}}), Json(nullptr));
  EXPECT_EQ(ok("get_default_startup").dump(), R"({"type":"","id":5})");
  // An empty version is a stored value: the getter then answers "" and not the null that stands
  // for no row.
  EXPECT_EQ(ok("set_last_seen_release_notes", {{"version", ""}}), Json(nullptr));
  EXPECT_EQ(ok("get_last_seen_release_notes"), "");
}

// The input mixes two forms of a binding: "open" is an object, "close" an array whose first
// element is the key. Both are stored as objects.
TEST_F(SettingsCommandsTest, KeybindingsAreStoredNormalisedAndAnEmptyMapDeletesThem) {
  const Json sent = {
      {"open", {{"key", "o"}, {"modifiers", {"Ctrl", "weird"}}, {"ignoreShift", true}}},
      {"close", {"w"}}};
  // Reading the bindings drops the unknown field `ignoreShift` and puts the actions in name order,
  // so "close" comes before "open". Modifiers are kept as sent, including the capital in "Ctrl"
  // and the unknown "weird", and a binding without modifiers gets no such field.
  EXPECT_EQ(ok("set_keybindings", {{"keybindings", sent}}), Json(nullptr));
  const std::string normalised =
      R"({"close":{"key":"w"},"open":{"key":"o","modifiers":["Ctrl","weird"]}})";
  // The event, the getter and the stored row must all give the normalised text, not the one that
  // was sent.
  EXPECT_EQ(announced(), std::vector<std::string>{"keybindings-changed " + normalised});
  EXPECT_EQ(ok("get_keybindings").dump(), normalised);
  EXPECT_EQ(rows(), "keybindings=" + normalised + "\n");

  // An empty map removes the row instead of storing "{}", so the settings read as empty again,
  // while the event still carries the empty map.
  EXPECT_EQ(ok("set_keybindings", {{"keybindings", Json::object()}}), Json(nullptr));
  EXPECT_EQ(announced(), std::vector<std::string>{"keybindings-changed {}"});
  EXPECT_EQ(rows(), "");
  // Resetting when nothing is stored succeeds and is announced too.
  EXPECT_EQ(ok("reset_keybindings"), Json(nullptr));
  EXPECT_EQ(announced(), std::vector<std::string>{"keybindings-changed {}"});

  // A large map has to be accepted and come back complete. The call also leaves a row behind,
  // which the UPDATE further down needs: after the reset above there was none to overwrite.
  Json many = Json::object();
  for (int i = 0; i < 10000; ++i) many["action" + std::to_string(i)] = {{"key", "k"}};
  EXPECT_EQ(ok("set_keybindings", {{"keybindings", many}}), Json(nullptr));
  EXPECT_EQ(ok("get_keybindings").size(), 10000u);

  // A row holding garbage: the getter answers the reader's text; resetting replaces it.
  catalogue.exec("UPDATE settings SET value = '{\"open\":' WHERE key = 'keybindings'");
  // Looks for a part of the message alone, because the rest is the JSON reader's own wording.
  EXPECT_NE(error("get_keybindings").find("parse error"), std::string::npos);
  EXPECT_EQ(ok("reset_keybindings"), Json(nullptr));
  // After the reset the getter works again and answers an empty object, as on a fresh catalogue.
  EXPECT_EQ(ok("get_keybindings"), Json::object());
}

// A hotkey is stored first and handed to the shortcut parser afterwards. The steps below tell the
// two apart: one hotkey passes both, two are stored but refused by the parser, and one row is
// overwritten with text that is not JSON.
TEST_F(SettingsCommandsTest, GlobalHotkeyIsStoredAsReadAndGarbageCanBeReset) {
  // Drops whatever was announced before the first command, so the first comparison sees the hotkey
  // event alone.
  events->clear();
  // The unknown field `other` is dropped, and the missing modifiers are not filled in: the row and
  // the event hold just the key.
  EXPECT_EQ(ok("set_global_hotkey", {{"hotkey", {{"key", "K"}, {"other", 1}}}}), Json(nullptr));
  EXPECT_EQ(rows(), "global_hotkey={\"key\":\"K\"}\n");
  EXPECT_EQ(announced(), std::vector<std::string>{R"(global-hotkey-changed {"key":"K"})"});

  // Stored all the same, but refused by the shortcut parser and not announced.
  EXPECT_EQ(error("set_global_hotkey", {{"hotkey", {{"key", ""}, {"modifiers", {"ctrl"}}}}}),
            "Failed to parse shortcut 'Control+': the shortcut has an empty part");
  // An unknown key name is reported with the whole shortcut and with the part that failed. In this
  // case both are the same text, because there are no modifiers.
  EXPECT_EQ(error("set_global_hotkey", {{"hotkey", {{"key", "NoSuchKey"}}}}),
            "Failed to parse shortcut 'NoSuchKey': unknown key or modifier 'NoSuchKey'");
  // The row holds the second refused hotkey and no longer "K", which shows that each refused call
  // had written its value before it failed.
  EXPECT_EQ(rows(), "global_hotkey={\"key\":\"NoSuchKey\"}\n");
  // An interface that listens for the event keeps the last hotkey that was announced, since
  // neither refused one is.
  EXPECT_EQ(announced(), std::vector<std::string>{});

  // The getter fails on such a row, but the reset must not depend on reading it, or a damaged
  // setting could never be repaired from the interface.
  catalogue.exec("UPDATE settings SET value = 'not json' WHERE key = 'global_hotkey'");
  EXPECT_NE(error("get_global_hotkey").find("parse error"), std::string::npos);
  // Unlike `reset_keybindings`, which answers null, this reset answers the default hotkey, and the
  // event carries the same value.
  EXPECT_EQ(ok("reset_global_hotkey").dump(), R"({"key":" ","modifiers":["ctrl","alt"]})");
  EXPECT_EQ(announced(), std::vector<std::string>{
                             R"(global-hotkey-changed {"key":" ","modifiers":["ctrl","alt"]})"});
  EXPECT_EQ(ok("get_global_hotkey").dump(), R"({"key":" ","modifiers":["ctrl","alt"]})");
}

// The recording server shows the order of the steps: a start that fails must leave the row alone,
// and a row that can't be written must lead to a stop, so the server and its setting do not end up
// apart.
TEST_F(SettingsCommandsTest, McpSwitchChangesTheServerBeforeTheSetting) {
  EXPECT_EQ(ok("set_mcp_server_enabled", {{"value", true}}), Json(nullptr));
  EXPECT_TRUE(mcp->running);
  EXPECT_EQ(ok("get_mcp_server_enabled"), true);
  // ASSERT and not EXPECT, because the next line reads the first element.
  ASSERT_EQ(mcp->data_dirs.size(), 1u);
  // The start context has to carry the application's own data folder, recognised here by its last
  // path component.
  EXPECT_EQ(mcp->data_dirs[0].filename(), "com.kendrivel");

  // Switching off stores "false" and does not delete the row, so the comparisons below expect this
  // row and not an empty store.
  EXPECT_EQ(ok("set_mcp_server_enabled", {{"value", false}}), Json(nullptr));
  EXPECT_FALSE(mcp->running);
  EXPECT_EQ(rows(), "mcp_server_enabled=false\n");

  // With the start refused, the command passes on the server's text and the row stays at "false".
  mcp->refuse_start = true;
  EXPECT_EQ(error("set_mcp_server_enabled", {{"value", true}}),
            "Failed to bind MCP listener: address in use");
  EXPECT_EQ(rows(), "mcp_server_enabled=false\n");
  mcp->refuse_start = false;

  // A failed write after a start stops the server again.
  catalogue.exec(
      "CREATE TRIGGER refuse_switch BEFORE INSERT ON settings WHEN NEW.key = 'mcp_server_enabled' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // Taken now because switching off above has already counted a stop; the check below is on the
  // difference.
  const int stops = mcp->stops;
  // RAISE(ABORT) undoes the INSERT, and its text becomes the command's error.
  EXPECT_EQ(error("set_mcp_server_enabled", {{"value", true}}), "disk full");
  EXPECT_FALSE(mcp->running);
  // Exactly one more stop: the one that takes back the start whose setting could not be saved.
  EXPECT_EQ(mcp->stops, stops + 1);
  EXPECT_EQ(ok("get_mcp_server_enabled"), false);
  // The sink is read here for the first time in this test, so this covers the successful switches
  // too: this setting sends no event.
  EXPECT_EQ(announced(), std::vector<std::string>{});
}

// The list is sent out of order, and tabs with all, none and a null one of the optional fields go
// through one save. Two broken saves follow, each with a valid tab first, to show that the list is
// replaced as a whole or not at all.
TEST_F(SettingsCommandsTest, TabsComeBackInPositionOrderAndAFailedSaveKeepsThePreviousList) {
  // A tab with the required fields and values the table accepts. The tab at position 0 is the
  // active one, and optional fields are added by the caller.
  auto tab = [](const char* id, int position) {
    return Json{{"id", id},
                {"position", position},
                {"location_type", "source"},
                {"location_id", 1},
                {"view_mode", "folder"},
                {"sort_column", "name"},
                {"sort_direction", "asc"},
                {"is_active", position == 0}};
  };
  // Sets each optional field. Texts such as the filter criteria are not parsed on the way, so
  // "{not json" has to come back unchanged. The focus index is the largest signed 32-bit number.
  Json full = tab("b", 0);
  full["folder_path"] = "/docs";
  full["filter_criteria"] = "{not json";
  full["navigation_path"] = "nav";
  full["pane_id"] = "left";
  full["column_path"] = "[]";
  full["column_selections"] = "{}";
  full["column_focus_index"] = 2147483647;
  // A null folder path must come back as a missing field; that is why this tab is later compared
  // with a plain `tab("c", 1)`.
  Json nulls = tab("c", 1);
  nulls["folder_path"] = nullptr;
  // Sent with the positions 2, 0, 1 and expected back as b, c, a.
  const Json tabs = Json::array({tab("a", 2), full, nulls});
  EXPECT_EQ(ok("save_tab_session", {{"tabs", tabs}}), Json(nullptr));
  const Json loaded = ok("load_tab_session");
  ASSERT_EQ(loaded.size(), 3u) << loaded.dump();
  // Compared as text to fix the order of the fields as well as their values.
  EXPECT_EQ(loaded[0].dump(),
            R"({"id":"b","position":0,"location_type":"source","location_id":1,)"
            R"("folder_path":"/docs","view_mode":"folder","sort_column":"name",)"
            R"("sort_direction":"asc","filter_criteria":"{not json","navigation_path":"nav",)"
            R"("is_active":true,"pane_id":"left","column_path":"[]","column_selections":"{}",)"
            R"("column_focus_index":2147483647})");
  EXPECT_EQ(loaded[1], tab("c", 1));
  EXPECT_EQ(loaded[2], tab("a", 2));

  // The valid tab "x" comes first, so a save that stopped halfway would leave it in the list or
  // have removed the earlier tabs.
  Json bad_view = tab("d", 3);
  bad_view["view_mode"] = "list";
  EXPECT_EQ(error("save_tab_session", {{"tabs", {tab("x", 0), bad_view}}}),
            "CHECK constraint failed: view_mode IN ('flat', 'folder', 'column', 'grid')");
  // The ids must be unique within the list. Here too the first tab alone would have been accepted.
  EXPECT_EQ(error("save_tab_session", {{"tabs", {tab("x", 0), tab("x", 1)}}}),
            "UNIQUE constraint failed: tabs.id");
  // After both failures the list is still the one loaded before them.
  EXPECT_EQ(ok("load_tab_session"), loaded);

  // A divider position of 80 is the upper limit and still allowed. It is sent as an integer and
  // comes back as 80.0.
  EXPECT_EQ(ok("save_pane_state",
               {{"paneState",
                 {{"split_enabled", true}, {"active_pane", "right"}, {"divider_position", 80}}}}),
            Json(nullptr));
  // Half a point above the limit is refused by the table's own check, and the state read next is
  // the one saved before.
  EXPECT_EQ(
      error("save_pane_state",
            {{"paneState",
              {{"split_enabled", true}, {"active_pane", "right"}, {"divider_position", 80.5}}}}),
      "CHECK constraint failed: divider_position >= 20.0 AND divider_position <= 80.0");
  EXPECT_EQ(ok("load_pane_state").dump(),
            R"({"split_enabled":true,"active_pane":"right","divider_position":80.0})");
  // The default pane state of a fresh catalogue is a stored row: once it is deleted, the getter
  // answers null and does not make up a default.
  catalogue.exec("DELETE FROM pane_state");
  EXPECT_EQ(ok("load_pane_state"), Json(nullptr));
}

// The estimate is compared with figures worked out from SQLite's own page counts, so the test does
// not depend on how large the fresh catalogue happens to be.
TEST_F(SettingsCommandsTest, CompactionEstimateOfARealCatalogue) {
  const Json estimate = ok("get_compaction_estimate");
  const auto page_size = *catalogue.scalar("PRAGMA page_size");
  const auto pages = *catalogue.scalar("PRAGMA page_count");
  const auto free_pages = *catalogue.scalar("PRAGMA freelist_count");
  // Free pages are what a compaction can give back; the remaining pages are the live bytes. Both
  // are page counts multiplied by the page size.
  EXPECT_EQ(estimate["reclaimableBytes"], free_pages * page_size);
  EXPECT_EQ(estimate["liveBytes"], (pages - free_pages) * page_size);
  // The free disk space differs between machines, so it is checked just to be above zero.
  EXPECT_GT(estimate["availableBytes"].get<uint64_t>(), 0u);
  // In SQLite the value 2 means incremental auto-vacuum. In that mode the estimate asks for no
  // extra room. Otherwise it is the live bytes plus a fifth plus 1 GiB: 100 live pages of 4096
  // bytes are 409600, times 12 / 10 gives 491520, and 1073741824 more makes 1074233344.
  // Multiplying before dividing keeps the integer result from losing the fifth.
  const bool incremental = *catalogue.scalar("PRAGMA auto_vacuum") == 2;
  EXPECT_EQ(estimate["neededBytes"],
            incremental ? 0 : (pages - free_pages) * page_size * 12 / 10 + 1073741824);
  // Exactly as much space as needed counts as fitting.
  EXPECT_EQ(estimate["fits"],
            estimate["availableBytes"].get<uint64_t>() >= estimate["neededBytes"].get<uint64_t>());

  // The compaction answers at once and reports its outcome by events: too little is free here
  // to be worth it.
  EXPECT_EQ(ok("compact_database"), Json(nullptr));
  // The thirty seconds are an upper limit for the wait, not a delay.
  auto result = events->wait_for("compaction-result", std::chrono::seconds(30));
  ASSERT_TRUE(result);
  // Reading with a default gives null when the field is missing, so the comparison fails with the
  // whole payload in the message.
  EXPECT_EQ(result->value("skipReason", Json()), "not_worthwhile") << result->dump();
  // The completion event comes after a skipped compaction too, so an interface waiting for it is
  // released.
  EXPECT_TRUE(events->wait_for("migration-complete", std::chrono::seconds(30)));
}

}  // namespace
}  // namespace kendrivel::commands
