#include "commands/file_operations.h"

namespace kendrivel::commands {

namespace {
constexpr const char* kDefaultPresets = "[]";
}

Result<std::string> load_rename_presets(const persistence::Database& db) {
  // Only a failure to get a connection is reported; a missing row, a value that is not text or
  // a failed statement all mean "no presets".
  auto presets =
      db.with_reader([](persistence::Connection& conn) -> persistence::DbResult<std::string> {
        auto value =
            conn.query_optional("SELECT value FROM settings WHERE key = 'rename_presets'",
                                [](const persistence::Row& row) { return row.checked_text(0); });
        if (!value || !*value) return std::string(kDefaultPresets);
        return std::move(**value);
      });
  if (!presets) return fail("Failed to load presets: {}", presets.error().message());
  return std::move(*presets);
}

Status store_rename_presets(std::string_view presets, const persistence::Database& db) {
  auto stored = db.with_writer([&](persistence::Connection& conn) {
    return conn.execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('rename_presets', ?1)", presets);
  });
  if (!stored) return fail("Failed to save presets: {}", stored.error().message());
  return {};
}

Result<std::vector<persistence::FileIdPath>> lookup_file_ids_by_paths(
    const std::vector<std::string>& paths, const persistence::Database& db) {
  if (paths.empty()) return std::vector<persistence::FileIdPath>();
  auto rows = persistence::file_ids_for_paths(db, paths);
  if (!rows) return fail("Failed to look up file IDs: {}", rows.error().message());
  return std::move(*rows);
}

}  // namespace kendrivel::commands
