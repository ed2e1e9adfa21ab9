// The catalogue's distinct file names (`file_names`) in memory, folded to ASCII lower case and
// sorted in the name order, so that a name filter's first page in name order walks the matching
// names in order and stops at the page: a word of one letter or a common one finds its first
// names at once, and any word is looked for in one pass over a few megabytes instead of a scan
// or a full set of matches in SQLite. The catalogue stays the one source of truth: the table is
// brought up to the reader's view of `file_names` before every use, and the files themselves are
// always read from the catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/search_text.h"
#include "persistence/sqlite.h"
#include "util/result.h"

namespace kendrivel::persistence {

// Calls `visit` with every distinct name that the expression matches as the name filter's LIKE
// does, folded to ASCII lower case (a name equal to it under NOCASE), in the NOCASE order of the
// names (reversed when `descending`), until `visit` answers false. Answers false, having called
// nothing, when the table cannot decide as LIKE would: a word that holds a LIKE wildcard or bytes
// that are not UTF-8, or a catalogue name that does. The catalogue has the listing indexes
// (listing_indexes.h). `conn` should be inside a read transaction, so that the names and what the caller reads next
// are of one state of the catalogue.
Result<bool> visit_matching_names(Connection& conn, const SearchExpr& expr, bool descending,
                                  const std::function<Result<bool>(std::string_view)>& visit);

// The files outside archives whose names the expression matches as the name filter's LIKE
// does, counted per source from the names in memory and the numbers of files that carry each,
// among the given sources and, unless `show_hidden`, without hidden files; sources without a
// match are left out. Nullopt when the names in memory cannot decide (as visit_matching_names)
// or the catalogue keeps no version of its file rows to tell whether the numbers are current.
// `conn` should be inside a read transaction, as for visit_matching_names.
Result<std::optional<std::map<int64_t, int64_t>>> count_matching_files(
    Connection& conn, const SearchExpr& expr, const std::set<int64_t>& source_ids,
    bool show_hidden);

// Whether more than `most` files outside archives, of any source, hidden or not, carry a name
// that the expression matches as the name filter's LIKE does: the count stops once past it.
// Nullopt when the names in memory cannot decide (as count_matching_files). `conn` should be
// inside a read transaction, as for visit_matching_names.
Result<std::optional<bool>> more_matching_files_than(Connection& conn, const SearchExpr& expr,
                                                     int64_t most);

// A filter of a search text scoped to one folder (the folder itself and everything below it), the
// files of the given sources only and, unless `show_hidden`, without hidden files.
struct FolderNameScope {
  std::string folder;  // as the filter compares it: without a closing "/"
  std::set<int64_t> source_ids;
  bool show_hidden;
};

// The files outside archives in the folder whose names the expression matches as the name
// filter's LIKE does, from the folder's names kept in memory: a keystroke in a folder's search
// box tests the folder's names in memory instead of reading every entry of the folder from the
// catalogue again. The names are those of the catalogue as the connection sees it (its version
// of the file rows, which every added, removed, renamed, moved or hidden file raises); a folder
// read for the first time, or after a change, is read from the folder index first. Nullopt when
// the names in memory cannot decide (as visit_matching_names), the folder holds more files than
// are kept, or the catalogue keeps no version of its file rows. `conn` should be inside a read
// transaction, as for visit_matching_names.
//
// The ids of the page in the name order of the listing (NOCASE, then the row id; reversed when
// `descending`): the `limit` rows after the first `offset`.
Result<std::optional<std::vector<int64_t>>> folder_page_ids(Connection& conn,
                                                            const SearchExpr& expr,
                                                            const FolderNameScope& scope,
                                                            bool descending, uint64_t offset,
                                                            uint64_t limit);
// The matching files counted per source; sources without a match are left out.
Result<std::optional<std::map<int64_t, int64_t>>> folder_counts(Connection& conn,
                                                                const SearchExpr& expr,
                                                                const FolderNameScope& scope);

// Brings the names in memory, and the numbers of files that carry each, up to what the
// connection sees, ahead of the first name filter that needs them (a first load of a million
// names takes about a second).
Status load_name_table(Connection& conn);

}  // namespace kendrivel::persistence
