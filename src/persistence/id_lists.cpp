#include "persistence/id_lists.h"

namespace kendrivel::persistence {

std::string with_id_list(std::string_view head, size_t count, std::string_view tail) {
  std::string sql(head);
  sql += '(';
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

}  // namespace kendrivel::persistence
