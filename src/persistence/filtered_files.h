// The reads of the filtered listings: one page of file entries, the count, and the count per
// source of a statement built by the filter query builder, each on a pooled read connection that
// a newer load of the same view can interrupt. Failures answer the text the interface shows:
// "READ_CANCELLED" for an interrupted read, otherwise the error's own text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "persistence/files.h"
#include "persistence/filter_query.h"
#include "persistence/store.h"

namespace kendrivel::persistence {

// The same reads on a connection the caller holds (to read more on it in the same go).
Result<std::vector<FileEntry>> run_filtered_files(Connection& conn, const SqlStatement& statement);
Result<int64_t> run_filtered_count(Connection& conn, const SqlStatement& statement);
Result<std::map<int64_t, int64_t>> run_filtered_counts_by_source(Connection& conn,
                                                                 const SqlStatement& statement);

Result<std::vector<FileEntry>> read_filtered_files(const Database& db,
                                                   const SqlStatement& statement,
                                                   const CancelTag& cancel);
Result<int64_t> read_filtered_count(const Database& db, const SqlStatement& statement,
                                    const CancelTag& cancel);
// Source id to its number of matching files; sources without a match are left out.
Result<std::map<int64_t, int64_t>> read_filtered_counts_by_source(const Database& db,
                                                                  const SqlStatement& statement,
                                                                  const CancelTag& cancel);

}  // namespace kendrivel::persistence
