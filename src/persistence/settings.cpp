#include "persistence/settings.h"

namespace kendrivel::persistence {

DbStatus write_tag_filter_mode(const Database& db, std::string_view mode) {
  return db.with_writer([&](Connection& conn) -> DbStatus {
    auto written = conn.execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('tag_filter_mode', ?1)", mode);
    if (!written) return std::unexpected(written.error());
    return {};
  });
}

}  // namespace kendrivel::persistence
