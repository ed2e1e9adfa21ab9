/*
 * Keeps one text under a fixed settings key: reads go through a reader connection, and a write
 * replaces the whole row through the writer.
 */
#include "persistence/rename_presets.h"

#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {
constexpr const char* kNoPresets = "[]";
}  // namespace

Result<std::string> read_rename_presets(const Database& db) {
  return db.with_reader([](Connection& conn) -> Result<std::string> {
    auto value = conn.query_optional("SELECT value FROM settings WHERE key = 'rename_presets'",
                                     [](const Row& row) { return row.checked_text(0); });
    // The first test catches a failed query, the second an absent value; neither reaches the
    // caller as an error.
    if (!value || !*value) return std::string(kNoPresets);
    return std::move(**value);
  });
}

Status write_rename_presets(const Database& db, std::string_view presets) {
  RETURN_IF_ERROR(db.with_writer([&](Connection& conn) {
    return conn.execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('rename_presets', ?1)", presets);
  }));
  return {};
}

}  // namespace kendrivel::persistence
