// Turns a FilterCriteria into SQL over the catalogue's files: the WHERE conditions with their
// bound parameters, the statements that list, count and count per source the matching files,
// and the ORDER BY of file listings. Text building only; no outside text enters the SQL, every
// value is a parameter.
//
// Callers that use FilterSql directly name `files` "f" and `sources` "s", joined on
// "f.source_id = s.id".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/filter_criteria.h"
#include "models/interface_enums.h"
#include "persistence/search_text.h"
#include "util/result.h"

namespace kendrivel::persistence {

// A search text that the catalogue's name search can answer: its clause, where that clause's
// parameters are, and the clause that finds the same files through the distinct names.
struct NameSearch {
  size_t clause;
  size_t parameter;
  size_t parameter_count;
  std::string indexed_clause;
  std::vector<std::string> indexed_parameters;
};

// A filter of a search text, at most a list of sources and at most one folder (beside the fixed
// clauses), whose files can be counted from the names in memory (name_table.h).
struct NameCountScope {
  std::string search_text;
  std::vector<int64_t> source_ids;  // every source when empty
  bool show_hidden;
  std::optional<std::string> folder = std::nullopt;  // without a closing "/"
};

// A page in name order of a filter of one folder (NameCountScope::folder), its files found from
// the folder's names in memory (folder_page_ids) and each read by `row_by_id` (the file's
// columns, its row id the parameter).
struct FolderPage {
  NameCountScope scope;
  std::string row_by_id;
  uint64_t offset;
  uint64_t limit;
  bool descending;
};

struct FilterSql {
  std::vector<std::string> clauses;     // joined with " AND "
  std::vector<std::string> parameters;  // one per "?", in the order of the joined clauses
  std::optional<NameSearch> name_search;
  // The search text of the name condition, for reads that find its names in memory.
  std::optional<std::string> search_text;
  bool unfiltered = false;  // only the fixed clauses: every visible file matches
  // Among the clauses, the path range of one folder and what lies below it, which the folder
  // index reads (kFolderOrderIndex).
  bool folder_range = false;
  std::optional<NameCountScope> name_count;
};

// A statement with its parameters, bound in order as text.
struct SqlText {
  std::string sql;
  std::vector<std::string> parameters;
};

// A page in name order of a filter with a search text, read name by name: the distinct names the
// text matches come in order from the names in memory (name_table.h), and for each the statement
// gives its files: the filter's own conditions and the name equal, without regard to ASCII case,
// to the parameter after the statement's, in row id order, at most as many as the last
// parameter. The page is the rows after the first `offset`. Past `most_names` names asked for,
// the page is left to the statement: a filter that refuses the files of most matching names is
// answered faster by it.
struct NameOrderProbe {
  std::string search_text;
  SqlText sql;
  uint64_t offset;
  uint64_t limit;
  bool descending;
  size_t most_names;
};

// See SqlStatement::folder_scan.
struct FolderScan {
  std::string search_text;
  SqlText sql;
};
inline constexpr int64_t kMostFilesByName = 2'000;

// The statement, and the one that gives the same rows through the catalogue's listing indexes
// (listing_indexes.h) where they make it faster, for readers that find them on their connection.
struct SqlStatement {
  SqlText plain;
  std::optional<SqlText> indexed;
  // The indexed form without its test of the sources' state, for when no source is
  // disconnected.
  std::optional<SqlText> indexed_all_connected;
  // Tried before the indexed form, with the listing indexes only.
  std::optional<NameOrderProbe> name_order_probe = std::nullopt;
  // For the counts: tried first, with the listing indexes only; the same numbers as the
  // statement's.
  std::optional<NameCountScope> name_count = std::nullopt;
  // A folder's filter with a name search read through the folder index instead, each entry's
  // name tested by the plain condition: the indexed form reads the row of every file the words
  // match for its path, which costs more than the folder's entries once those files are many.
  // Run in place of the indexed form when more than kMostFilesByName files carry a matching
  // name (with the listing indexes only; the same rows).
  std::optional<FolderScan> folder_scan = std::nullopt;
  // Tried first for a page of a folder's filter, with the listing indexes only; the same rows.
  std::optional<FolderPage> folder_page = std::nullopt;
  // The form to run on a connection that has (or lacks) the listing indexes.
  const SqlText& form(bool listing_indexes, bool all_connected) const {
    if (!listing_indexes || !indexed) return plain;
    return all_connected && indexed_all_connected ? *indexed_all_connected : *indexed;
  }
};

// The text before the parser's message in the error of a search text that does not parse.
inline constexpr std::string_view kInvalidQueryPrefix = "INVALID_QUERY:";

// Fails only for a search text that does not parse, as an invalid argument:
// "INVALID_QUERY:" + the parser's message.
Result<FilterSql> build_filter_where(const models::FilterCriteria& criteria, bool show_hidden);

// One row, one integer.
Result<SqlStatement> count_filtered_files(const models::FilterCriteria& criteria, bool show_hidden);
// Rows of (source id, count), one per source with a matching file.
Result<SqlStatement> count_filtered_files_by_source(const models::FilterCriteria& criteria,
                                                    bool show_hidden);
// One row, one integer: the catalogued members of the matching archives, whatever their own
// names or hidden flags. With the matching files it makes the count a source's own count
// agrees with.
Result<SqlStatement> count_filtered_archive_members(const models::FilterCriteria& criteria,
                                                    bool show_hidden);
// The columns file_entry_from_row reads; LIMIT and OFFSET only when given.
Result<SqlStatement> query_filtered_files(const models::FilterCriteria& criteria,
                                          std::optional<uint64_t> limit,
                                          std::optional<uint64_t> offset, models::SortColumn column,
                                          models::SortDirection direction, bool show_hidden);

// The same statements over a filter already built.
SqlStatement count_statement(FilterSql filter);
SqlStatement counts_by_source_statement(FilterSql filter);
SqlStatement files_statement(FilterSql filter, std::optional<uint64_t> limit,
                             std::optional<uint64_t> offset, models::SortColumn column,
                             models::SortDirection direction);

// How many clauses build_filter_where always puts first (the disconnected sources, archive
// members and, unless shown, hidden files).
size_t fixed_clause_count(bool show_hidden);
// A saved scope's filter narrowed by another filter built with the same hidden-file choice: the
// scope's clauses, then the other's without its fixed clauses; the parameters follow suit.
FilterSql narrow_filter(FilterSql scope, FilterSql other, bool show_hidden);

// The ORDER BY clause without its keywords. Names sort without regard to ASCII case; the label
// sort puts unlabelled files last in both directions. The row id ends every order, so pages of
// rows with equal keys neither repeat nor skip rows. An empty alias names the table `files`.
std::string build_order_by(models::SortColumn column, models::SortDirection direction,
                           std::string_view alias);

// The condition of a preset over the bare column modified_at; nullopt for "custom_range".
std::optional<std::string> date_preset_condition(models::DatePreset preset);

// The FTS5 query of `file_name_trigrams` that every name holding the word (three characters at
// least) matches: each of its trigrams a quoted string of its own, all of them required.
std::string trigram_query(std::u32string_view word);

// The name condition of a search expression over "f.name"; appends one LIKE pattern per word or
// phrase to `parameters`, in placeholder order.
std::string query_expr_to_sql(const SearchExpr& expr, std::vector<std::string>& parameters);

}  // namespace kendrivel::persistence
