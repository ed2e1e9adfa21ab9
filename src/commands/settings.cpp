/*
 * Reads and changes the stored settings one key or pair at a time. Getters hand back what the
 * settings store reads; setters that take a closed list or a range test the argument before
 * anything is written. Where a change is announced, the write comes first and the event follows
 * only if it succeeded, through one of two helpers or, for the sync interval, by hand. Pane
 * widths, thumbnail size, walkthrough status, first run and release notes are written without an
 * event, so their callers learn only the Status. No state is kept here between calls.
 */
#include "commands/settings.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/event_names.h"
#include "persistence/settings.h"
#include "platform/color_scheme.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {
namespace {

// Compares whole strings by content and case: "compact" is found among the row densities, while
// "Compact" and an empty text are not.
bool is_one_of(std::string_view value, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Writes, and announces only what was written.
Status write_then_emit(Status written, EventSink& events, std::string_view event,
                       const Json& payload) {
  // The write has already run by now, since callers pass its Status as an argument. The payload is
  // built by then too, even for a failed write, and is dropped here unsent.
  RETURN_IF_ERROR(written);
  events.emit(event, payload);
  return {};
}

// Takes no payload, unlike write_then_emit: one theme setter changes one value but the event
// carries them all, so they are read back after the write. An error from here can therefore also
// come from that second read, with the new value already stored.
Status write_then_announce_theme(Status written, EventSink& events, const Database& db) {
  RETURN_IF_ERROR(written);
  return emit_theme_settings(events, db);
}

// The setters for row density, font size, theme mode and view mode spell these values out again in
// their messages, so a value added here has to be added there too. The sort setter joins its
// arrays into the message and follows by itself.
constexpr std::array<std::string_view, 3> kRowDensities{"compact", "comfortable", "spacious"};
constexpr std::array<std::string_view, 4> kFontSizes{"small", "medium", "large", "xlarge"};
constexpr std::array<std::string_view, 2> kThemeModes{"follow-os", "manual"};
constexpr std::array<std::string_view, 4> kViewModes{"flat", "folder", "column", "grid"};
constexpr std::array<std::string_view, 3> kSortColumns{"name", "size", "modified_at"};
constexpr std::array<std::string_view, 2> kSortDirections{"asc", "desc"};
constexpr std::array<std::string_view, 2> kStartupTypes{"source", "scope"};
constexpr std::array<std::string_view, 3> kWalkthroughStatuses{"not_started", "completed",
                                                               "skipped"};
// Both pairs of bounds are inclusive, and their numbers are repeated as text in the messages of
// the setters that use them.
constexpr int32_t kThumbnailSizeMin = 80;
constexpr int32_t kThumbnailSizeMax = 256;
constexpr uint32_t kSyncIntervalMin = 5;
constexpr uint32_t kSyncIntervalMax = 60;

}  // namespace

Result<bool> get_show_hidden(const Database& db) { return persistence::read_show_hidden(db); }

Status set_show_hidden(bool show, const Database& db, EventSink& events) {
  // This event is shared with allow_system_drive_sources, so the payload carries the key's name
  // for listeners to tell the two apart. Settings with an event of their own send the bare value
  // or record instead.
  return write_then_emit(persistence::write_show_hidden(db, show), events,
                         models::kSettingChangedEvent,
                         Json(models::SettingChanged{"show_hidden", show}));
}

Result<bool> get_index_hidden_files(const Database& db) {
  return persistence::read_index_hidden_files(db);
}

Status set_index_hidden_files(bool value, const Database& db, EventSink& events) {
  return write_then_emit(persistence::write_index_hidden_files(db, value), events,
                         models::kIndexHiddenFilesChangedEvent, Json(value));
}

Result<bool> get_allow_system_drive_sources(const Database& db) {
  // The error is replaced before the Result is built, so this getter always holds a value, and a
  // caller cannot tell a failed read from a stored false.
  return persistence::read_allow_system_drive_sources(db).value_or(false);
}

Status set_allow_system_drive_sources(bool allow, const Database& db, EventSink& events) {
  return write_then_emit(persistence::write_allow_system_drive_sources(db, allow), events,
                         models::kSettingChangedEvent,
                         Json(models::SettingChanged{"allow_system_drive_sources", allow}));
}

Result<uint32_t> get_sync_interval(const Database& db) {
  return persistence::read_sync_interval_minutes(db);
}

Status set_sync_interval(uint32_t minutes, const Database& db,
                         const cloud::SyncIntervalSender* interval_tx, EventSink& events) {
  // Tested before the write, so 4 or 61 leaves the stored interval, the scheduler and the
  // listeners as they were; 5 and 60 themselves pass.
  if (minutes < kSyncIntervalMin || minutes > kSyncIntervalMax) {
    return fail(ErrorCode::kInvalidArgument, "Sync interval must be between 5 and 60 minutes");
  }
  // Not done through write_then_emit because the scheduler has to be told between the write and
  // the event. With the write first, a failure returns here and the running period never moves
  // ahead of the stored one.
  RETURN_IF_ERROR(persistence::write_sync_interval_minutes(db, minutes));
  // Nobody listens before the scheduler runs (and never in the test mode): nothing to tell.
  if (interval_tx != nullptr) interval_tx->send(uint64_t{minutes} * 60);
  // Listeners get minutes, as stored, while the channel above gets seconds: for 15 the event
  // carries 15 and the scheduler 900.
  events.emit(models::kSyncIntervalChangedEvent, Json(minutes));
  return {};
}

Result<bool> get_preview_pane_visible(const Database& db) {
  return persistence::read_preview_pane_visible(db);
}

Status set_preview_pane_visible(bool visible, const Database& db, EventSink& events) {
  return write_then_emit(persistence::write_preview_pane_visible(db, visible), events,
                         models::kPreviewPaneVisibleChangedEvent, Json(visible));
}

Result<uint32_t> get_preview_pane_width(const Database& db) {
  return persistence::read_preview_pane_width(db);
}

Status set_preview_pane_width(uint32_t width, const Database& db) {
  // The stored width can differ from the one asked for, and the Status does not say so; a caller
  // that needs the width in force has to read it back.
  return persistence::write_preview_pane_width(db, persistence::clamp_preview_pane_width(width));
}

Result<int32_t> get_sidebar_width(const Database& db) {
  return persistence::read_sidebar_width(db);
}

Status set_sidebar_width(int32_t width, const Database& db) {
  return persistence::write_sidebar_width(db, persistence::clamp_sidebar_width(width));
}

Result<std::string> get_row_density(const Database& db) {
  return persistence::read_row_density(db);
}

Status set_row_density(std::string_view density, const Database& db, EventSink& events) {
  if (!is_one_of(density, kRowDensities)) {
    return fail(ErrorCode::kInvalidArgument,
                "Invalid row density. Must be 'compact', 'comfortable', or 'spacious'");
  }
  // The density reaches the store and the event exactly as given, which is sound because the check
  // above admits only the listed spellings.
  return write_then_emit(persistence::write_row_density(db, density), events,
                         models::kRowDensityChangedEvent, Json(density));
}

Result<std::string> get_font_size(const Database& db) { return persistence::read_font_size(db); }

Status set_font_size(std::string_view size, const Database& db, EventSink& events) {
  if (!is_one_of(size, kFontSizes)) {
    return fail(ErrorCode::kInvalidArgument,
                "Invalid font size. Must be 'small', 'medium', 'large', or 'xlarge'");
  }
  return write_then_emit(persistence::write_font_size(db, size), events,
                         models::kFontSizeChangedEvent, Json(size));
}

Result<int32_t> get_grid_thumbnail_size(const Database& db) {
  return persistence::read_grid_thumbnail_size(db);
}

Status set_grid_thumbnail_size(int32_t size, const Database& db) {
  // Refuses where the pane widths clamp: 80 and 256 are stored, 79 and 257 are errors that keep
  // the old size. The type is signed, so negative sizes fall under the lower bound.
  if (size < kThumbnailSizeMin || size > kThumbnailSizeMax) {
    return fail(ErrorCode::kInvalidArgument, "Invalid thumbnail size. Must be between 80 and 256");
  }
  return persistence::write_grid_thumbnail_size(db, size);
}

// Asks the desktop at each call and involves no database, so the answer is independent of the
// stored theme mode and is never an error.
Result<models::SystemColorScheme> get_system_color_scheme() {
  return models::SystemColorScheme{platform::desktop_prefers_dark()};
}

Result<models::ThemeSettings> get_theme_settings(const Database& db) {
  return persistence::read_theme_settings(db);
}

Status set_theme_mode(std::string_view mode, const Database& db, EventSink& events) {
  if (!is_one_of(mode, kThemeModes)) {
    return fail(ErrorCode::kInvalidArgument, "Invalid theme mode. Must be 'follow-os' or 'manual'");
  }
  return write_then_announce_theme(persistence::write_theme_mode(db, mode), events, db);
}

Status set_theme_light(std::string_view theme_id, const Database& db, EventSink& events) {
  return write_then_announce_theme(persistence::write_theme_light(db, theme_id), events, db);
}

Status set_theme_dark(std::string_view theme_id, const Database& db, EventSink& events) {
  return write_then_announce_theme(persistence::write_theme_dark(db, theme_id), events, db);
}

Status set_theme_manual(std::string_view theme_id, const Database& db, EventSink& events) {
  return write_then_announce_theme(persistence::write_theme_manual(db, theme_id), events, db);
}

// Reads the theme settings afresh instead of taking them from the caller, so the event matches the
// store. If the read fails nothing is emitted and its error is passed on. The theme setters end
// here, and it can be called alone to announce the current values without a change.
Status emit_theme_settings(EventSink& events, const Database& db) {
  auto theme = persistence::read_theme_settings(db);
  if (!theme) return std::unexpected(theme.error());
  events.emit(models::kThemeSettingsChangedEvent, Json(*theme));
  return {};
}

Result<std::string> get_default_source_view(const Database& db) {
  return persistence::read_default_source_view(db);
}

Status set_default_source_view(std::string_view view, const Database& db, EventSink& events) {
  if (!is_one_of(view, kViewModes)) {
    return fail(ErrorCode::kInvalidArgument,
                "Invalid view mode. Must be 'flat', 'folder', 'column', or 'grid'");
  }
  return write_then_emit(persistence::write_default_source_view(db, view), events,
                         models::kDefaultSourceViewChangedEvent, Json(view));
}

Result<models::DefaultSort> get_default_sort(const Database& db) {
  return persistence::read_default_sort(db);
}

Status set_default_sort(std::string_view column, std::string_view direction, const Database& db,
                        EventSink& events) {
  // The column is tested first, so when both arguments are wrong the message names only the
  // column. Both tests precede the single write, so a good column with a bad direction, such as
  // "size" with "up", stores neither.
  if (!is_one_of(column, kSortColumns)) {
    return fail(ErrorCode::kInvalidArgument, "Invalid sort column '{}'. Must be one of: {}", column,
                fmt::join(kSortColumns, ", "));
  }
  if (!is_one_of(direction, kSortDirections)) {
    return fail(ErrorCode::kInvalidArgument, "Invalid sort direction '{}'. Must be one of: {}",
                direction, fmt::join(kSortDirections, ", "));
  }
  return write_then_emit(persistence::write_default_sort(db, column, direction), events,
                         models::kDefaultSortChangedEvent,
                         Json(models::DefaultSort{std::string(column), std::string(direction)}));
}

Result<models::DefaultStartup> get_default_startup(const Database& db) {
  return persistence::read_default_startup(db);
}

Status set_default_startup(std::string_view type, std::optional<int64_t> id, const Database& db,
                           EventSink& events) {
  // An empty type skips both tests and goes on to the write. Otherwise the type is judged before
  // the id: "folder" is refused whatever the id, "scope" without an id is refused for the missing
  // id, and "scope" with 7 is written.
  if (!type.empty()) {
    if (!is_one_of(type, kStartupTypes)) {
      return fail(ErrorCode::kInvalidArgument, "Invalid startup type");
    }
    if (!id) return fail("ID required for startup type");
  }
  return write_then_emit(persistence::write_default_startup(db, type, id), events,
                         models::kDefaultStartupChangedEvent,
                         Json(models::DefaultStartup{std::string(type), id}));
}

// Announces through the same event as set_default_startup, with a default-built record as payload,
// so a listener handles setting and clearing in one place.
Status clear_default_startup(const Database& db, EventSink& events) {
  return write_then_emit(persistence::clear_default_startup_keys(db), events,
                         models::kDefaultStartupChangedEvent, Json(models::DefaultStartup{}));
}

Result<std::string> get_walkthrough_status(const Database& db) {
  return persistence::read_walkthrough_status(db);
}

Status set_walkthrough_status(std::string_view status, const Database& db) {
  // Only the value is tested, not the step from the previous one: a stored "completed" can be set
  // back to "not_started".
  if (!is_one_of(status, kWalkthroughStatuses)) {
    return fail(ErrorCode::kInvalidArgument, "Invalid walkthrough status");
  }
  return persistence::write_walkthrough_status(db, status);
}

Result<bool> get_first_run_completed(const Database& db) {
  return persistence::read_first_run_completed(db);
}

Status set_first_run_completed(const Database& db) {
  return persistence::write_first_run_completed(db);
}

Result<Json> get_last_seen_release_notes(const Database& db) {
  // A failed read leaves here as an error, so the null below can only mean that the read worked
  // and found nothing.
  ASSIGN_OR_RETURN(auto version, persistence::read_last_seen_release_notes(db));
  return version ? Json(*version) : Json(nullptr);
}

Status set_last_seen_release_notes(std::string_view version, const Database& db) {
  return persistence::write_last_seen_release_notes(db, version);
}

}  // namespace kendrivel::commands
