// Statements over a list of ids: the ids go in bound IN lists of a bounded size, so a statement
// stays small and under SQLite's limit on host parameters however many ids there are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "persistence/sqlite.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

// The most ids one IN list holds.
inline constexpr size_t kIdListChunk = 500;

// `head` followed by "(?, ?, ...)" with `count` placeholders and then `tail`.
std::string with_id_list(std::string_view head, size_t count, std::string_view tail = {});

// Binds the ids to the placeholders from `first` on, in order.
Status bind_ids(Statement& stmt, std::span<const int64_t> ids, int first = 1);

// Calls `fn` with consecutive slices of at most kIdListChunk ids, stopping at its first failure.
template <typename Fn>
Status for_each_id_chunk(std::span<const int64_t> ids, Fn&& fn) {
  for (size_t start = 0; start < ids.size(); start += kIdListChunk) {
    if (Status done = fn(ids.subspan(start, std::min(kIdListChunk, ids.size() - start))); !done) {
      return done;
    }
  }
  return {};
}

// Runs `head (?, ...) tail` over every chunk of the ids in one read transaction (one snapshot, so
// the rows never mix two states of the catalogue) and calls `on_row` with each row, stopping at
// its first failure.
template <typename OnRow>
Status for_each_row_of_ids(Connection& conn, std::span<const int64_t> ids, std::string_view head,
                           std::string_view tail, OnRow&& on_row) {
  return in_transaction(conn, [&]() -> Status {
    return for_each_id_chunk(ids, [&](std::span<const int64_t> chunk) -> Status {
      ASSIGN_OR_RETURN(auto stmt, conn.prepare(with_id_list(head, chunk.size(), tail)));
      if (auto bound = bind_ids(stmt, chunk); !bound) return bound;
      for (;;) {
        ASSIGN_OR_RETURN(auto has_row, stmt.step());
        if (!has_row) return {};
        if (Status used = on_row(stmt.row()); !used) return used;
      }
    });
  });
}

// The first of the ids that names no row of `table` (one of the catalogue's own table names,
// never outside text), nullopt when every one names a row. One lookup per id: for explaining a
// refused write, not for a path taken on every call.
Result<std::optional<int64_t>> first_missing_id(Connection& conn, std::string_view table,
                                                std::span<const int64_t> ids);

// Why a foreign key refused `refused`, an assignment of the files to something that exists:
// "File not found: id {id}" (kNotFound) for the first file without its row; any other failure,
// or none of the files missing, passes through unchanged.
Status name_missing_file(Connection& conn, Status refused, std::span<const int64_t> file_ids);

}  // namespace kendrivel::persistence
