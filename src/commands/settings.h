// The setting commands over single keys and pairs of keys: each getter reads its key through the
// settings store (defaults applied there); each setter checks its argument exactly, writes, tells
// the service the setting drives and then announces the change. Refused values change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/sync_interval.h"
#include "models/event_payloads.h"
#include "persistence/store.h"
#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::commands {

using persistence::Database;

Result<bool> get_show_hidden(const Database& db);
Status set_show_hidden(bool show, const Database& db, EventSink& events);
Result<bool> get_index_hidden_files(const Database& db);
Status set_index_hidden_files(bool value, const Database& db, EventSink& events);
// A failed read answers false.
Result<bool> get_allow_system_drive_sources(const Database& db);
Status set_allow_system_drive_sources(bool allow, const Database& db, EventSink& events);
Result<uint32_t> get_sync_interval(const Database& db);
// 5 to 60 minutes; the period in seconds goes to the scheduler's channel when one listens.
Status set_sync_interval(uint32_t minutes, const Database& db,
                         const cloud::SyncIntervalSender* interval_tx, EventSink& events);

Result<bool> get_preview_pane_visible(const Database& db);
Status set_preview_pane_visible(bool visible, const Database& db, EventSink& events);
Result<uint32_t> get_preview_pane_width(const Database& db);
// Widths are brought within their bounds, not refused.
Status set_preview_pane_width(uint32_t width, const Database& db);
Result<int32_t> get_sidebar_width(const Database& db);
Status set_sidebar_width(int32_t width, const Database& db);

Result<std::string> get_row_density(const Database& db);
Status set_row_density(std::string_view density, const Database& db, EventSink& events);
Result<std::string> get_font_size(const Database& db);
Status set_font_size(std::string_view size, const Database& db, EventSink& events);
Result<int32_t> get_grid_thumbnail_size(const Database& db);
Status set_grid_thumbnail_size(int32_t size, const Database& db);

// Every theme setter announces all four values as re-read after its write.
Result<models::ThemeSettings> get_theme_settings(const Database& db);
// The desktop's light or dark appearance now, for the "Follow System" theme mode.
Result<models::SystemColorScheme> get_system_color_scheme();
Status set_theme_mode(std::string_view mode, const Database& db, EventSink& events);
Status set_theme_light(std::string_view theme_id, const Database& db, EventSink& events);
Status set_theme_dark(std::string_view theme_id, const Database& db, EventSink& events);
Status set_theme_manual(std::string_view theme_id, const Database& db, EventSink& events);
Status emit_theme_settings(EventSink& events, const Database& db);

Result<std::string> get_default_source_view(const Database& db);
Status set_default_source_view(std::string_view view, const Database& db, EventSink& events);
Result<models::DefaultSort> get_default_sort(const Database& db);
Status set_default_sort(std::string_view column, std::string_view direction, const Database& db,
                        EventSink& events);

Result<models::DefaultStartup> get_default_startup(const Database& db);
Status set_default_startup(std::string_view type, std::optional<int64_t> id, const Database& db,
                           EventSink& events);
Status clear_default_startup(const Database& db, EventSink& events);

Result<std::string> get_walkthrough_status(const Database& db);
Status set_walkthrough_status(std::string_view status, const Database& db);
Result<bool> get_first_run_completed(const Database& db);
Status set_first_run_completed(const Database& db);
// The stored text, or null when none is stored.
Result<Json> get_last_seen_release_notes(const Database& db);
Status set_last_seen_release_notes(std::string_view version, const Database& db);

}  // namespace kendrivel::commands
