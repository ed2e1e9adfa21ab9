/*
 * Builds and fills the IN lists that the header's chunked templates run, and turns a refused write
 * over file ids into an error naming the absent file.
 */
#include "persistence/id_lists.h"

#include <fmt/format.h>

namespace kendrivel::persistence {

std::string with_id_list(std::string_view head, size_t count, std::string_view tail) {
  std::string sql(head);
  sql += '(';
  // A bare ? takes the number after the largest one so far: a head holding ?1 and three ids give
  // ?2 to ?4, which bind_ids fills with first = 2.
  for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
  sql += ')';
  sql += tail;
  return sql;
}

Status bind_ids(Statement& stmt, std::span<const int64_t> ids, int first) {
  for (size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = stmt.bind(first + static_cast<int>(i), ids[i]); !bound) return bound;
  }
  return {};
}

Result<std::optional<int64_t>> first_missing_id(Connection& conn, std::string_view table,
                                                std::span<const int64_t> ids) {
  ASSIGN_OR_RETURN(auto lookup, conn.prepare(fmt::format("SELECT 1 FROM {} WHERE id = ?1", table)));
  for (int64_t id : ids) {
    RETURN_IF_ERROR(lookup.bind_all(id));
    ASSIGN_OR_RETURN(bool found, lookup.step());
    if (!found) return id;
  }
  return std::optional<int64_t>();
}

Status name_missing_file(Connection& conn, Status refused, std::span<const int64_t> file_ids) {
  if (refused || refused.error().code() != ErrorCode::kFailedPrecondition) return refused;
  // A failure of the lookup itself is returned in place of `refused`.
  ASSIGN_OR_RETURN(auto missing, first_missing_id(conn, "files", file_ids));
  if (missing) return fail(ErrorCode::kNotFound, "File not found: id {}", *missing);
  return refused;
}

}  // namespace kendrivel::persistence
