/*
 * Checks a new source name, writes it and reads the row back for the reply.
 */
#include "sources/source_edits.h"

#include "persistence/sources.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::sources {

Result<models::Source> rename_source(const persistence::Database& db, int64_t source_id,
                                     std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return fail(ErrorCode::kInvalidArgument, "Source name cannot be empty");
  // Measured after trimming and in characters, not bytes: 100 two-byte letters take 200 bytes and
  // still pass.
  if (utf8_length(trimmed) > kMaxSourceNameLength) {
    return fail(ErrorCode::kInvalidArgument, "Name too long: max {} characters", kMaxSourceNameLength);
  }
  RETURN_IF_ERROR(persistence::rename_source_row(db, source_id, trimmed));
  ASSIGN_OR_RETURN(auto source, persistence::get_source(db, source_id));
  // A source gone by the time of this read is answered as not found.
  if (!source) return fail(ErrorCode::kNotFound, persistence::kSourceNotFound);
  return std::move(*source);
}

}  // namespace kendrivel::sources
