#include "sources/source_edits.h"

#include "persistence/sources.h"
#include "util/text.h"

namespace kendrivel::sources {

Result<models::Source> rename_source(const persistence::Database& db, int64_t source_id,
                                     std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return fail("Source name cannot be empty");
  if (utf8_length(trimmed) > kMaxSourceNameLength) {
    return fail("Name too long: max {} characters", kMaxSourceNameLength);
  }
  if (auto renamed = persistence::rename_source_row(db, source_id, trimmed); !renamed) {
    return std::unexpected(renamed.error());
  }
  auto source = persistence::get_source(db, source_id);
  if (!source) return std::unexpected(source.error());
  if (!*source) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  return std::move(**source);
}

Result<bool> source_has_user_metadata(const persistence::Database& db, int64_t source_id) {
  return db.with_reader([&](persistence::Connection& conn) {
    return conn.query_row(
        "SELECT EXISTS( SELECT 1 FROM files f WHERE f.source_id = ?1 AND ( EXISTS (SELECT 1 "
        "FROM file_tags ft WHERE ft.file_id = f.id) OR EXISTS (SELECT 1 FROM file_color_labels "
        "fcl WHERE fcl.file_id = f.id) ) )",
        [](const persistence::Row& row) { return row.int64(0) == 1; }, source_id);
  });
}

}  // namespace kendrivel::sources
