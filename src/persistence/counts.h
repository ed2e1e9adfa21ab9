// Per-source file counts: the stored count of a source, and the counts a writer takes inside its
// transaction just before a delete (archive members included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/store.h"

namespace kendrivel::persistence {

// The stored `file_count`; a missing source is the no-row error.
Result<int64_t> select_file_count(Connection& conn, int64_t source_id);
Result<int64_t> with_reader_source_file_count(const Database& db, int64_t source_id);
Result<int64_t> with_reader_source_file_count_text(const Database& db, int64_t source_id);

// The SQL that counts what "DELETE FROM files WHERE <condition>" removes: the matching rows and
// the members of matching archives, each once. The condition uses numbered parameters, since it
// stands in the statement twice.
std::string count_files_where_sql(std::string_view condition);

template <typename... Args>
Result<int64_t> count_files_where(Connection& conn, std::string_view condition,
                                  const Args&... args) {
  return conn.query_row(count_files_where_sql(condition), int64_column, args...);
}

// (source id, rows) of what deleting the ids removes, archive members included; no statement
// runs for an empty list.
Result<std::vector<std::pair<int64_t, int64_t>>> count_files_by_source_for_ids(
    Connection& conn, const std::vector<int64_t>& ids);

// Adds delta to the source's `file_count`; a zero delta runs nothing.
Status adjust_file_count(Connection& conn, int64_t source_id, int64_t delta);

}  // namespace kendrivel::persistence
