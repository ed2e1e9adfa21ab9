// The setting commands through the end-to-end bridge of the real executable: what a setter
// stores its getter answers (after the readers' clamps), refusals change nothing, and every
// value survives a restart on the same data folder.
#include <gtest/gtest.h>

#include "support/bridge_app.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;

// Checks that settings are stored, protected from refused input and kept over a restart, using one
// table of setter calls, getter calls and expected answers. The test sets and reads the entries in
// table order, sends the refusals, and reads the values again. It then starts a new process on the
// same folder and reads them once more. Table order matters: the second theme entry builds on the
// first, and the later readings pick the final theme answer by its index.
struct RoundTrip {
  const char* setter;
  Json arguments;
  const char* getter;
  // What the getter must answer, which can differ from what was sent: a preview pane width of
  // 20000 reads back as 10000.
  Json answer;
};

// Only the id and position vary. The tab at position 1 is the active one, so tab("second", 1) is
// active and tab("first", 0) is not.
Json tab(const char* id, int position) {
  return {{"id", id},
          {"position", position},
          {"location_type", "source"},
          {"location_id", 1},
          {"folder_path", "/docs"},
          {"view_mode", "grid"},
          {"sort_column", "size"},
          {"sort_direction", "desc"},
          {"is_active", position == 1}};
}

// Built on the first call and shared afterwards, so setting and both later readings use the same
// expectations.
const std::vector<RoundTrip>& round_trips() {
  // Some answers differ from the input on purpose. The key binding loses its unknown member
  // "extra", and the tabs are sent as second, first but come back by position. Setting the theme
  // mode must keep the dark theme "dracula" chosen by the entry before it.
  static const std::vector<RoundTrip> trips = {
      {"set_show_hidden", {{"show", true}}, "get_show_hidden", true},
      {"set_index_hidden_files", {{"value", true}}, "get_index_hidden_files", true},
      {"set_allow_system_drive_sources", {{"allow", true}}, "get_allow_system_drive_sources", true},
      {"set_sync_interval", {{"minutes", 45}}, "get_sync_interval", 45},
      {"set_preview_pane_visible", {{"visible", true}}, "get_preview_pane_visible", true},
      {"set_preview_pane_width", {{"width", 20000}}, "get_preview_pane_width", 10000},
      {"set_sidebar_width", {{"width", 300}}, "get_sidebar_width", 300},
      {"set_grid_thumbnail_size", {{"size", 256}}, "get_grid_thumbnail_size", 256},
      {"set_row_density", {{"density", "spacious"}}, "get_row_density", "spacious"},
      {"set_font_size", {{"value", "small"}}, "get_font_size", "small"},
      {"set_theme_dark",
       {{"themeId", "dracula"}},
       "get_theme_settings",
       Json{{"mode", "manual"},
            {"lightTheme", "catppuccin-latte"},
            {"darkTheme", "dracula"},
            {"manualTheme", "catppuccin-mocha"}}},
      {"set_theme_mode",
       {{"mode", "follow-os"}},
       "get_theme_settings",
       Json{{"mode", "follow-os"},
            {"lightTheme", "catppuccin-latte"},
            {"darkTheme", "dracula"},
            {"manualTheme", "catppuccin-mocha"}}},
      {"set_default_source_view", {{"view", "column"}}, "get_default_source_view", "column"},
      {"set_default_sort",
       {{"column", "size"}, {"direction", "desc"}},
       "get_default_sort",
       Json{{"column", "size"}, {"direction", "desc"}}},
      {"set_default_startup",
       {{"startupType", "source"}, {"id", 3}},
       "get_default_startup",
       Json{{"type", "source"}, {"id", 3}}},
      {"set_walkthrough_status", {{"status", "completed"}}, "get_walkthrough_status", "completed"},
      {"set_first_run_completed", Json::object(), "get_first_run_completed", true},
      {"set_last_seen_release_notes",
       {{"version", "1.8.2"}},
       "get_last_seen_release_notes",
       "1.8.2"},
      {"set_keybindings",
       {{"keybindings", {{"open", {{"key", "o"}, {"modifiers", {"ctrl"}}, {"extra", 1}}}}}},
       "get_keybindings",
       Json{{"open", {{"key", "o"}, {"modifiers", {"ctrl"}}}}}},
      {"set_global_hotkey",
       {{"hotkey", {{"key", "k"}, {"modifiers", {"ctrl", "shift"}}}}},
       "get_global_hotkey",
       Json{{"key", "k"}, {"modifiers", {"ctrl", "shift"}}}},
      {"save_tab_session",
       {{"tabs", {tab("second", 1), tab("first", 0)}}},
       "load_tab_session",
       Json{tab("first", 0), tab("second", 1)}},
      {"save_pane_state",
       {{"paneState",
         {{"split_enabled", true}, {"active_pane", "right"}, {"divider_position", 30.5}}}},
       "load_pane_state",
       Json{{"split_enabled", true}, {"active_pane", "right"}, {"divider_position", 30.5}}},
  };
  return trips;
}

// Only reads, so it can run on the first process after the refusals and on the restarted one.
void expect_every_value_read_back(BridgeApp& app) {
  for (const RoundTrip& trip : round_trips()) {
    // Two entries share this getter and expect different modes, "manual" and then "follow-os";
    // once the whole table has run, only the later answer holds. The string_view makes this a
    // comparison of text, not of pointers.
    if (std::string_view(trip.getter) == "get_theme_settings") continue;  // checked below
    EXPECT_EQ(app.result_of(trip.getter, Json::object()), trip.answer) << trip.getter;
  }
  // Index 11, counted from 0, is the set_theme_mode entry, whose answer holds the result of both
  // theme setters. An entry inserted before it shifts the index.
  EXPECT_EQ(app.result_of("get_theme_settings", Json::object()), round_trips()[11].answer);
}

TEST(SettingsEndToEnd, ValuesReadBackRefusalsChangeNothingAndARestartKeepsThem) {
  testing::TempDir home;
  // Held in an optional so that the process can be replaced by a second one on the same folder.
  std::optional<BridgeApp> app(std::in_place, KENDRIVEL_EXECUTABLE, home.path());
  for (const RoundTrip& trip : round_trips()) {
    EXPECT_EQ(app->result_of(trip.setter, trip.arguments), nullptr) << trip.setter;
    // Read at once, before a later entry changes the same setting: after set_theme_dark the mode
    // is still "manual".
    EXPECT_EQ(app->result_of(trip.getter, Json::object()), trip.answer) << trip.setter;
  }

  struct Refusal {
    const char* command;
    Json arguments;
    const char* error;
  };
  // The cases cover values out of range (61 minutes, size 64), a wrong type ("15" as text), a
  // wrong letter case ("Compact"), missing members, and database constraints. In the last case the
  // first tab is valid by itself and only the second one repeats its id, so the earlier session
  // must survive a save that fails partway.
  const Refusal refusals[] = {
      {"set_sync_interval", {{"minutes", 61}}, "Sync interval must be between 5 and 60 minutes"},
      {"set_sync_interval",
       {{"minutes", "15"}},
       "invalid args `minutes` for command `set_sync_interval`: invalid type: string \"15\", "
       "expected u32"},
      {"set_grid_thumbnail_size",
       {{"size", 64}},
       "Invalid thumbnail size. Must be between 80 and 256"},
      {"set_row_density",
       {{"density", "Compact"}},
       "Invalid row density. Must be 'compact', 'comfortable', or 'spacious'"},
      {"set_theme_mode", {{"mode", "dark"}}, "Invalid theme mode. Must be 'follow-os' or 'manual'"},
      {"set_default_sort",
       {{"column", "colour"}, {"direction", "asc"}},
       "Invalid sort column 'colour'. Must be one of: name, size, modified_at"},
      {"set_default_startup", {{"startupType", "scope"}}, "ID required for startup type"},
      {"set_walkthrough_status", {{"status", "finished"}}, "Invalid walkthrough status"},
      {"set_show_hidden", Json::object(),
       "invalid args `show` for command `set_show_hidden`: command set_show_hidden missing "
       "required key show"},
      {"set_global_hotkey",
       {{"hotkey", {{"modifiers", {"ctrl"}}}}},
       "invalid args `hotkey` for command `set_global_hotkey`: missing field `key`"},
      {"save_pane_state",
       {{"paneState",
         {{"split_enabled", false}, {"active_pane", "left"}, {"divider_position", 90}}}},
       "CHECK constraint failed: divider_position >= 20.0 AND divider_position <= 80.0"},
      {"save_tab_session",
       {{"tabs", {tab("a", 0), tab("a", 1)}}},
       "UNIQUE constraint failed: tabs.id"},
  };
  for (const Refusal& refusal : refusals) {
    // The whole reply is compared, so an extra member would fail as well as a different text.
    EXPECT_EQ(app->invoke(refusal.command, refusal.arguments),
              (Json{{"ok", false}, {"error", refusal.error}}))
        << refusal.command << " " << refusal.arguments.dump();
  }
  // The interval must still be 45, for example, and the saved tabs still "first" and "second".
  expect_every_value_read_back(*app);

  // The first process must have ended before another starts on its data folder, so a failed stop
  // ends the test here.
  ASSERT_EQ(app->stop(), 0);
  app.reset();
  app.emplace(KENDRIVEL_EXECUTABLE, home.path());
  // Nothing has been set in this process, so the answers have to come from the data folder.
  expect_every_value_read_back(*app);
  EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace kendrivel
