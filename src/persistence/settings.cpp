/*
 * Keeps the application's settings as text values in the key-value table `settings`. Most readers
 * fetch one text on a pooled connection, decode it and put a default in place of a missing value;
 * most writers replace one row on the writer connection. Settings that belong together are read on
 * one connection and written in one transaction. Flags are stored as the words true and false and
 * numbers as decimal text, so a reader and its writer must agree on both the key and the form.
 */
#include "persistence/settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::persistence {
namespace {

// The keys are fixed names of this module, written into the statement as SQL literals.
std::string select_statement(std::string_view key) {
  return fmt::format("SELECT value FROM settings WHERE key = '{}'", key);
}

// Only the value is bound, so it may hold quotes of its own. The key goes into the SQL as it is,
// and a single quote in it would end the literal early.
std::string upsert_statement(std::string_view key) {
  return fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES ('{}', ?1)", key);
}

// The stored text of a key. A missing row, a NULL or non-text value and a failing statement
// all count as no value; the cause is dropped.
std::optional<std::string> stored_text(Connection& conn, std::string_view key) {
  auto statement = conn.prepare(select_statement(key));
  if (!statement) return std::nullopt;
  auto has_row = statement->step();
  // The order of the tests matters: the row may be looked at only after the step has succeeded and
  // found one. The type test comes before text(0), so an integer is treated as missing instead of
  // being converted.
  if (!has_row || !*has_row || statement->row().type(0) != SQLITE_TEXT) return std::nullopt;
  return statement->row().text(0);
}

// One key decoded on a pooled connection: decode(std::optional<std::string>) gives the value.
template <typename Decode>
auto read_key(const Database& db, std::string_view key, Decode decode) {
  // The decoder's answer is passed on as it is, so a decoder used here directly has to return a
  // Result and may report an error of its own.
  return db.with_reader([&](Connection& conn) { return decode(stored_text(conn, key)); });
}

// For decoders that cannot fail: their plain value is wrapped in a Result, whose type is worked
// out from the decoder's return type without calling it. An error from such a read comes from
// with_reader, never from the stored text.
template <typename Decode>
auto read_plain(const Database& db, std::string_view key, Decode decode) {
  using Value = decltype(decode(std::optional<std::string>()));
  return read_key(db, key, [&](const std::optional<std::string>& text) -> Result<Value> {
    return decode(text);
  });
}

// Only the exact word counts, so a missing row, "TRUE" and "1" all read as false, and every flag
// read through here is off until it is written.
Result<bool> read_flag(const Database& db, std::string_view key) {
  return read_plain(db, key, [](const std::optional<std::string>& text) { return text == "true"; });
}

// The fallback stands in for a missing value, not for an unexpected one: any stored text is
// returned unchecked, so callers must cope with words they do not know.
Result<std::string> read_text(const Database& db, std::string_view key, std::string_view fallback) {
  return read_plain(db, key, [&](const std::optional<std::string>& text) {
    return text.value_or(std::string(fallback));
  });
}

// The fallback serves two cases, no stored text and a text that parse_decimal cannot turn into a
// T. A damaged number therefore reads as the default and is not reported.
template <typename T>
Result<T> read_number(const Database& db, std::string_view key, T fallback) {
  return read_plain(db, key, [&](const std::optional<std::string>& text) {
    return text ? parse_decimal<T>(*text).value_or(fallback) : fallback;
  });
}

template <typename T>
Status write_key(const Database& db, std::string_view key, const T& value) {
  return db.with_writer([&](Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.execute(upsert_statement(key), value));
    return {};
  });
}

// Writes the words that read_flag compares with; another spelling of true would read back as
// false.
Status write_flag(const Database& db, std::string_view key, bool value) {
  return write_key(db, key, std::string_view(value ? "true" : "false"));
}

// The number is formatted as text first, because stored_text treats a value of any type other than
// TEXT as missing. A width of 300 is bound as "300".
template <typename T>
Status write_number(const Database& db, std::string_view key, T value) {
  return write_key(db, key, fmt::format("{}", value));
}

// Both statements of a pair, or neither.
template <typename Body>
Status write_pair(const Database& db, Body body) {
  // The transaction is opened inside with_writer, so both statements run on the one connection
  // handed to the body. An error returned by the body makes in_transaction roll back, so the body
  // must pass on each failed statement.
  return db.with_writer(
      [&](Connection& conn) { return in_transaction(conn, [&] { return body(conn); }); });
}

// Drops the row count that Connection::execute answers, leaving a plain Status for the bodies of
// write_pair.
Status execute(Connection& conn, std::string_view sql, std::string_view value) {
  RETURN_IF_ERROR(conn.execute(sql, value));
  return {};
}

}  // namespace

uint32_t clamp_preview_pane_width(uint32_t width) {
  return std::clamp(width, kPreviewPaneWidthMin, kPreviewPaneWidthMax);
}

int32_t clamp_sidebar_width(int32_t width) {
  return std::clamp(width, kSidebarWidthMin, kSidebarWidthMax);
}

Result<bool> read_show_hidden(const Database& db) { return read_flag(db, "show_hidden"); }

Result<bool> read_allow_system_drive_sources(const Database& db) {
  return read_flag(db, "allow_system_drive_sources");
}

Result<bool> read_preview_pane_visible(const Database& db) {
  return read_flag(db, "preview_pane_visible");
}

Result<bool> read_first_run_completed(const Database& db) {
  return read_flag(db, "first_run_completed");
}

Result<bool> read_mcp_server_enabled(const Database& db) {
  return read_flag(db, "mcp_server_enabled");
}

// The limits are applied on reading: write_preview_pane_width stores its number as given, and the
// caller here gets the nearest width within the limits. The default of 350 goes through the same
// clamp.
Result<uint32_t> read_preview_pane_width(const Database& db) {
  auto width = read_number<uint32_t>(db, "preview_pane_width", 350);
  if (!width) return width;
  return clamp_preview_pane_width(*width);
}

// Clamped on reading like the preview pane's width, with limits of its own. The number is signed,
// so a stored negative width parses and is then raised to the minimum instead of falling back to
// 256.
Result<int32_t> read_sidebar_width(const Database& db) {
  auto width = read_number<int32_t>(db, "sidebar_width", 256);
  if (!width) return width;
  return clamp_sidebar_width(*width);
}

Result<int32_t> read_grid_thumbnail_size(const Database& db) {
  return read_number<int32_t>(db, "grid_thumbnail_size", 128);
}

Result<uint32_t> read_sync_interval_minutes(const Database& db) {
  return read_number<uint32_t>(db, "sync_interval_minutes", kDefaultSyncIntervalMinutes);
}

Result<std::string> read_row_density(const Database& db) {
  return read_text(db, "row_density", "comfortable");
}

Result<std::string> read_font_size(const Database& db) {
  return read_text(db, "font_size", "medium");
}

Result<std::string> read_default_source_view(const Database& db) {
  return read_text(db, "default_source_view", "folder");
}

Result<std::string> read_walkthrough_status(const Database& db) {
  return read_text(db, "walkthrough_status", "not_started");
}

// No fallback here: nullopt tells the caller that nothing has been stored yet, which differs from
// any stored version.
Result<std::optional<std::string>> read_last_seen_release_notes(const Database& db) {
  return read_plain(db, "last_seen_release_notes",
                    [](const std::optional<std::string>& text) { return text; });
}

Result<models::DefaultSort> read_default_sort(const Database& db) {
  return db.with_reader([](Connection& conn) -> Result<models::DefaultSort> {
    // Looks for the newer key first, then the older one, then takes the fallback. Each half of the
    // sort is resolved separately: with just sort_column stored as "size", the answer is size and
    // asc.
    auto newer_or_older = [&](std::string_view key, std::string_view older,
                              std::string_view fallback) {
      if (auto text = stored_text(conn, key)) return *text;
      return stored_text(conn, older).value_or(std::string(fallback));
    };
    // write_default_sort writes the newer keys alone, so once it has run the older rows are no
    // longer consulted, though they stay in the table.
    std::string column = newer_or_older("default_sort_column", "sort_column", "name");
    std::string direction = newer_or_older("default_sort_direction", "sort_direction", "asc");
    return models::DefaultSort{std::move(column), std::move(direction)};
  });
}

Result<models::DefaultStartup> read_default_startup(const Database& db) {
  return db.with_reader([](Connection& conn) -> Result<models::DefaultStartup> {
    std::string type = stored_text(conn, "default_startup_type").value_or("");
    std::optional<int64_t> id;
    // The id stays nullopt both when the row is missing and when its text is not a number, which
    // is how write_default_startup records a startup without an id.
    if (auto text = stored_text(conn, "default_startup_id")) id = parse_decimal<int64_t>(*text);
    return models::DefaultStartup{std::move(type), id};
  });
}

// All four keys are read on one connection, and each has its own default, so a catalogue that
// stores only the mode still gets a full set of themes.
Result<models::ThemeSettings> read_theme_settings(const Database& db) {
  return db.with_reader([](Connection& conn) -> Result<models::ThemeSettings> {
    models::ThemeSettings theme;
    theme.mode = stored_text(conn, "theme_mode").value_or("manual");
    theme.light_theme = stored_text(conn, "theme_light").value_or("catppuccin-latte");
    theme.dark_theme = stored_text(conn, "theme_dark").value_or("catppuccin-mocha");
    theme.manual_theme = stored_text(conn, "theme_manual").value_or("catppuccin-mocha");
    return theme;
  });
}

// Goes to read_key directly because the decoder may fail. A missing row is an empty map, but a
// stored text that does not read as keybindings is an error for the caller, not a silent return to
// the defaults.
Result<models::KeybindingMap> read_keybindings(const Database& db) {
  return read_key(db, "keybindings",
                  [](const std::optional<std::string>& text) -> Result<models::KeybindingMap> {
                    if (!text) return models::KeybindingMap{};
                    return models::keybindings_from_json(*text);
                  });
}

// As with the keybindings, only a missing value gives the default; a stored text that cannot be
// read is reported.
Result<models::GlobalHotkeyDef> read_global_hotkey(const Database& db) {
  return read_key(db, "global_hotkey",
                  [](const std::optional<std::string>& text) -> Result<models::GlobalHotkeyDef> {
                    if (!text) return models::default_global_hotkey();
                    return models::global_hotkey_from_json(*text);
                  });
}

// Steps a statement that the caller has prepared and answers the text of its first column. Unlike
// stored_text it keeps the cause of a failure, and a missing row is an error too.
Result<std::string> index_hidden_files_from_row(Statement& statement) {
  // SQLite runs a statement with unbound parameters as if they were NULL, so a leftover
  // placeholder would just match nothing. Counting them before the step turns that into an error.
  const int parameters = sqlite3_bind_parameter_count(statement.handle());
  if (parameters != 0) {
    return std::unexpected(Error(
        fmt::format("Wrong number of parameters passed to query. Got 0, needed {}", parameters)));
  }
  ASSIGN_OR_RETURN(auto has_row, statement.step());
  if (!has_row) return std::unexpected(no_row_error());
  return statement.row().checked_text(0);
}

// Serves callers that already hold a connection. Every failure, from a statement that cannot be
// prepared to a missing row, reads as false, so hidden files are left out unless the stored text
// is exactly "true".
bool read_index_hidden_files(Connection& conn) {
  auto statement = conn.prepare(select_statement("index_hidden_files"));
  if (!statement) return false;
  auto text = index_hidden_files_from_row(*statement);
  return text && *text == "true";
}

// The read itself never fails, so an error here means that with_reader could not supply a
// connection or run the call.
Result<bool> read_index_hidden_files(const Database& db) {
  return db.with_reader(
      [](Connection& conn) -> Result<bool> { return read_index_hidden_files(conn); });
}

Status write_show_hidden(const Database& db, bool value) {
  return write_flag(db, "show_hidden", value);
}

Status write_index_hidden_files(const Database& db, bool value) {
  return write_flag(db, "index_hidden_files", value);
}

Status write_allow_system_drive_sources(const Database& db, bool value) {
  return write_flag(db, "allow_system_drive_sources", value);
}

Status write_preview_pane_visible(const Database& db, bool value) {
  return write_flag(db, "preview_pane_visible", value);
}

Status write_mcp_server_enabled(const Database& db, bool value) {
  return write_flag(db, "mcp_server_enabled", value);
}

Status write_preview_pane_width(const Database& db, uint32_t width) {
  return write_number(db, "preview_pane_width", width);
}

Status write_sync_interval_minutes(const Database& db, uint32_t minutes) {
  return write_number(db, "sync_interval_minutes", minutes);
}

Status write_sidebar_width(const Database& db, int32_t width) {
  return write_number(db, "sidebar_width", width);
}

Status write_grid_thumbnail_size(const Database& db, int32_t size) {
  return write_number(db, "grid_thumbnail_size", size);
}

Status write_row_density(const Database& db, std::string_view density) {
  return write_key(db, "row_density", density);
}

Status write_font_size(const Database& db, std::string_view size) {
  return write_key(db, "font_size", size);
}

Status write_default_source_view(const Database& db, std::string_view view) {
  return write_key(db, "default_source_view", view);
}

Status write_walkthrough_status(const Database& db, std::string_view status) {
  return write_key(db, "walkthrough_status", status);
}

Status write_last_seen_release_notes(const Database& db, std::string_view version) {
  return write_key(db, "last_seen_release_notes", version);
}

namespace {

// Every provider other than Dropbox gets the OneDrive key, so a new provider needs a branch of its
// own or it would share that row. The reader and the writer both take their key from here.
std::string_view cloud_app_id_key(models::CloudProvider provider) {
  return provider == models::CloudProvider::kDropbox ? "dropbox_app_key" : "onedrive_client_id";
}

}  // namespace

Result<std::optional<std::string>> read_cloud_app_id(const Database& db,
                                                     models::CloudProvider provider) {
  return read_plain(db, cloud_app_id_key(provider),
                    [](const std::optional<std::string>& text) { return text; });
}

Status write_cloud_app_id(const Database& db, models::CloudProvider provider, std::string_view id) {
  return write_key(db, cloud_app_id_key(provider), id);
}

Status write_theme_mode(const Database& db, std::string_view mode) {
  return write_key(db, "theme_mode", mode);
}

Status write_theme_light(const Database& db, std::string_view theme_id) {
  return write_key(db, "theme_light", theme_id);
}

Status write_theme_dark(const Database& db, std::string_view theme_id) {
  return write_key(db, "theme_dark", theme_id);
}

Status write_theme_manual(const Database& db, std::string_view theme_id) {
  return write_key(db, "theme_manual", theme_id);
}

Status write_tag_filter_mode(const Database& db, std::string_view mode) {
  return write_key(db, "tag_filter_mode", mode);
}

// The text is stored unparsed. One that global_hotkey_from_json cannot read is accepted here and
// fails later, in read_global_hotkey.
Status write_global_hotkey(const Database& db, std::string_view json_text) {
  return write_key(db, "global_hotkey", json_text);
}

Status write_first_run_completed(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    return conn.execute_batch(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('first_run_completed', 'true')");
  });
}

// Differs from write_first_run_completed in its conflict rule: OR IGNORE leaves a row already
// stored under the key as it is, even one that says false, where OR REPLACE overwrites it.
Status mark_first_run_completed(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    return conn.execute_batch(
        "INSERT OR IGNORE INTO settings (key, value) VALUES ('first_run_completed', 'true')");
  });
}

Status write_default_sort(const Database& db, std::string_view column, std::string_view direction) {
  return write_pair(db, [&](Connection& conn) -> Status {
    // A failed first statement returns at once, so the direction is not written and the
    // transaction is rolled back with the old pair in place.
    if (auto written = execute(conn, upsert_statement("default_sort_column"), column); !written) {
      return written;
    }
    return execute(conn, upsert_statement("default_sort_direction"), direction);
  });
}

Status write_default_startup(const Database& db, std::string_view type, std::optional<int64_t> id) {
  // Without an id the row is still written, with an empty text. Skipping it would leave the id of
  // an earlier call, say 7, paired with the new type.
  const std::string id_text = id ? fmt::format("{}", *id) : std::string();
  return write_pair(db, [&](Connection& conn) -> Status {
    if (auto written = execute(conn, upsert_statement("default_startup_type"), type); !written) {
      return written;
    }
    return execute(conn, upsert_statement("default_startup_id"), id_text);
  });
}

Status clear_default_startup_keys(const Database& db) {
  // Overwrites both rows instead of deleting them. The batch holds two statements, and
  // write_pair's transaction keeps the first from standing if the second fails.
  return write_pair(db, [](Connection& conn) -> Status {
    return conn.execute_batch(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('default_startup_type', '');"
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('default_startup_id', '')");
  });
}

Status write_keybindings(const Database& db, const models::KeybindingMap& map,
                         std::string_view json_text) {
  // The map decides only between storing and deleting; what is stored is json_text, so the two
  // must describe the same bindings. Deleting loses nothing, since read_keybindings answers an
  // empty map for a missing row.
  if (map.empty()) return delete_keybindings(db);
  return write_key(db, "keybindings", json_text);
}

// Deleting a row that is not there succeeds as well, so clearing the bindings twice does no harm.
Status delete_keybindings(const Database& db) {
  return db.with_writer([](Connection& conn) -> Status {
    return conn.execute_batch("DELETE FROM settings WHERE key = 'keybindings'");
  });
}

// Each major version has a key of its own: dismissing the banner for 3 stores eol_dismissed_v3,
// and the banner for 4 still reads as not dismissed.
Result<bool> read_eol_banner_dismissed(const Database& db, uint32_t major_version) {
  return read_flag(db, fmt::format("eol_dismissed_v{}", major_version));
}

Status mark_eol_banner_dismissed(const Database& db, uint32_t major_version) {
  return db.with_writer([&](Connection& conn) -> Status {
    // The key is built at run time and bound as a parameter instead of being written into the SQL.
    // Its format must match the one in read_eol_banner_dismissed, and the value must be the word
    // that read_flag looks for.
    RETURN_IF_ERROR(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                 fmt::format("eol_dismissed_v{}", major_version), "true"));
    return {};
  });
}

}  // namespace kendrivel::persistence
