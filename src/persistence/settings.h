// The settings store: one reader and one writer per key of the `settings` table, each a fixed
// statement. Readers apply the key's default to a missing or unreadable value and clamp the two
// widths; they fail only when no read connection can be had (and, for the JSON keys, when the
// stored text does not read). Writers store what they are given, unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/event_payloads.h"
#include "models/keybindings.h"
#include "models/source.h"
#include "persistence/store.h"

namespace kendrivel::persistence {

inline constexpr uint32_t kPreviewPaneWidthMin = 200;
inline constexpr uint32_t kPreviewPaneWidthMax = 10000;
inline constexpr int32_t kSidebarWidthMin = 200;
inline constexpr int32_t kSidebarWidthMax = 400;
inline constexpr uint32_t kDefaultSyncIntervalMinutes = 10;

uint32_t clamp_preview_pane_width(uint32_t width);
int32_t clamp_sidebar_width(int32_t width);

Result<bool> read_show_hidden(const Database& db);
Result<bool> read_allow_system_drive_sources(const Database& db);
Result<bool> read_preview_pane_visible(const Database& db);
Result<bool> read_first_run_completed(const Database& db);
Result<bool> read_mcp_server_enabled(const Database& db);
Result<uint32_t> read_preview_pane_width(const Database& db);
Result<int32_t> read_sidebar_width(const Database& db);
Result<int32_t> read_grid_thumbnail_size(const Database& db);
Result<uint32_t> read_sync_interval_minutes(const Database& db);
Result<std::string> read_row_density(const Database& db);
Result<std::string> read_font_size(const Database& db);
Result<std::string> read_default_source_view(const Database& db);
Result<std::string> read_walkthrough_status(const Database& db);
Result<std::optional<std::string>> read_last_seen_release_notes(const Database& db);
Result<models::DefaultSort> read_default_sort(const Database& db);
Result<models::DefaultStartup> read_default_startup(const Database& db);
Result<models::ThemeSettings> read_theme_settings(const Database& db);
Result<models::KeybindingMap> read_keybindings(const Database& db);
Result<models::GlobalHotkeyDef> read_global_hotkey(const Database& db);

// The first column of the statement's first row as text: the row reader that the index runs
// share with the setting command.
Result<std::string> index_hidden_files_from_row(Statement& statement);
// "index_hidden_files" on a read connection; every failure reads as false.
bool read_index_hidden_files(Connection& conn);
// The same on a reader of the catalogue; fails only when no read connection can be had.
Result<bool> read_index_hidden_files(const Database& db);

Status write_show_hidden(const Database& db, bool value);
Status write_index_hidden_files(const Database& db, bool value);
Status write_allow_system_drive_sources(const Database& db, bool value);
Status write_preview_pane_visible(const Database& db, bool value);
Status write_mcp_server_enabled(const Database& db, bool value);
Status write_preview_pane_width(const Database& db, uint32_t width);
Status write_sync_interval_minutes(const Database& db, uint32_t minutes);
Status write_sidebar_width(const Database& db, int32_t width);
Status write_grid_thumbnail_size(const Database& db, int32_t size);
Status write_row_density(const Database& db, std::string_view density);
Status write_font_size(const Database& db, std::string_view size);
Status write_default_source_view(const Database& db, std::string_view view);
Status write_walkthrough_status(const Database& db, std::string_view status);
Status write_last_seen_release_notes(const Database& db, std::string_view version);

// The user's own registration of the app with a cloud provider ("onedrive_client_id",
// "dropbox_app_key"): none until the user gives one.
Result<std::optional<std::string>> read_cloud_app_id(const Database& db,
                                                     models::CloudProvider provider);
Status write_cloud_app_id(const Database& db, models::CloudProvider provider, std::string_view id);
Status write_theme_mode(const Database& db, std::string_view mode);
Status write_theme_light(const Database& db, std::string_view theme_id);
Status write_theme_dark(const Database& db, std::string_view theme_id);
Status write_theme_manual(const Database& db, std::string_view theme_id);
// "tag_filter_mode": how a tag filter combines its tags; read by read_tag_filter_mode.
Status write_tag_filter_mode(const Database& db, std::string_view mode);
// The JSON text of the definition, written by the caller.
Status write_global_hotkey(const Database& db, std::string_view json_text);

// "first_run_completed" = "true", replacing any value; mark_ keeps a value already stored.
Status write_first_run_completed(const Database& db);
Status mark_first_run_completed(const Database& db);

// The pairs: both keys in one transaction, so no reader sees one without the other.
Status write_default_sort(const Database& db, std::string_view column, std::string_view direction);
// A missing id is stored as the empty text.
Status write_default_startup(const Database& db, std::string_view type, std::optional<int64_t> id);
// Both keys become the empty text; the rows stay.
Status clear_default_startup_keys(const Database& db);

// Stores the map's text, or deletes the row when the map is empty.
Status write_keybindings(const Database& db, const models::KeybindingMap& map,
                         std::string_view json_text);
Status delete_keybindings(const Database& db);

// "eol_dismissed_v<major>" = "true".
Status mark_eol_banner_dismissed(const Database& db, uint32_t major_version);
// Whether "eol_dismissed_v<major>" holds exactly "true"; any other value, a missing row and a
// failing statement read as false. Fails only when no read connection can be had.
Result<bool> read_eol_banner_dismissed(const Database& db, uint32_t major_version);

}  // namespace kendrivel::persistence
