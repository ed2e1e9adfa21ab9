#include "persistence/filter_query.h"

#include <algorithm>
#include <limits>
#include <set>

#include "persistence/listing_indexes.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::persistence {

namespace {

using models::ColorLabelFilter;
using models::DatePreset;
using models::FilterCriteria;
using models::SortColumn;
using models::SortDirection;
using models::TagFilterMode;

constexpr std::string_view kFromFilesAndSources =
    " FROM files f INNER JOIN sources s ON f.source_id = s.id ";

// "?, ?, ?" for n values.
std::string placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

template <typename T>
void append_numbers(std::vector<std::string>& parameters, const std::vector<T>& values) {
  for (T value : values) parameters.push_back(std::to_string(value));
}

std::string join_clauses(const FilterSql& filter) {
  if (filter.clauses.empty()) return {};
  std::string where = "WHERE ";
  for (size_t i = 0; i < filter.clauses.size(); ++i) {
    if (i > 0) where += " AND ";
    where += filter.clauses[i];
  }
  return where;
}

// SQLite reads LIMIT and OFFSET as signed 64-bit numbers: a larger one would fail the statement
// instead of meaning "all rows" or "past the end".
uint64_t clamp_to_int64(uint64_t value) {
  return std::min<uint64_t>(value, std::numeric_limits<int64_t>::max());
}

constexpr std::string_view kConnectedSources =
    "(s.sync_status IS NULL OR s.sync_status != 'disconnected')";

// Whether a word of the expression is longer than SQLite matches: SQLite refuses its pattern only
// where it compares a row, so such a text is refused before any statement, whatever the rows.
bool has_unmatchable_word(const SearchExpr& expr) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase:
      return expr.text.size() + 2 > kLongestLikePattern;
    case SearchExpr::Kind::kAnd:
    case SearchExpr::Kind::kOr:
      return has_unmatchable_word(*expr.left) || has_unmatchable_word(*expr.right);
    case SearchExpr::Kind::kNot:
      return has_unmatchable_word(*expr.left);
  }
  return false;
}

// The name condition of a search expression over the given name column.
std::string expr_sql(const SearchExpr& expr, std::string_view column,
                     std::vector<std::string>& parameters) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase:
      parameters.push_back("%" + expr.text + "%");
      return fmt::format("({} LIKE ?)", column);
    case SearchExpr::Kind::kAnd: {
      std::string left = expr_sql(*expr.left, column, parameters);
      return "(" + left + " AND " + expr_sql(*expr.right, column, parameters) + ")";
    }
    case SearchExpr::Kind::kOr: {
      std::string left = expr_sql(*expr.left, column, parameters);
      return "(" + left + " OR " + expr_sql(*expr.right, column, parameters) + ")";
    }
    case SearchExpr::Kind::kNot:
      return "NOT " + expr_sql(*expr.left, column, parameters);
  }
  return fmt::format("({} LIKE ?)", column);
}

// A condition over `file_names` that every name the expression matches meets, from the trigram
// index: each word or phrase that holds a run of three characters (a trigram) between its LIKE
// wildcards narrows; AND needs one side narrowed, OR both; NOT narrows nothing. The trigram
// index folds more letter case than LIKE, so it may let through names that the expression then
// refuses, never the other way round. Where both sides of an AND narrow, the one of the longer
// words alone does: a longer word matches fewer names, and a short one may match nearly all.
struct TrigramCandidates {
  std::string condition;
  std::vector<std::string> parameters;
  size_t word_length;  // of the shortest word that decides, for choosing between AND's sides
};

std::optional<TrigramCandidates> trigram_candidates(const SearchExpr& expr) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
    case SearchExpr::Kind::kPhrase: {
      // Bytes that are not UTF-8 would be read apart by the tokenizer: such a word narrows nothing.
      if (find_invalid_utf8(expr.text)) return std::nullopt;
      // LIKE's wildcards stand for characters of their own: every name the word matches holds
      // each run of characters between them ("IMG_1234" holds "IMG" and "1234"). The longest run
      // alone narrows, as the longer word of an AND does.
      std::u32string longest;
      for (size_t start = 0; start <= expr.text.size();) {
        const size_t end = std::min(expr.text.find_first_of("%_", start), expr.text.size());
        std::u32string run = utf8_to_utf32(std::string_view(expr.text).substr(start, end - start));
        if (run.size() > longest.size()) longest = std::move(run);
        start = end + 1;
      }
      if (longest.size() < 3) return std::nullopt;
      return TrigramCandidates{
          "id IN (SELECT rowid FROM file_name_trigrams WHERE file_name_trigrams MATCH ?)",
          {trigram_query(longest)},
          longest.size()};
    }
    case SearchExpr::Kind::kAnd: {
      auto left = trigram_candidates(*expr.left);
      auto right = trigram_candidates(*expr.right);
      if (left && right) return left->word_length >= right->word_length ? left : right;
      return left ? left : right;
    }
    case SearchExpr::Kind::kOr: {
      auto left = trigram_candidates(*expr.left);
      auto right = trigram_candidates(*expr.right);
      if (!left || !right) return std::nullopt;
      left->parameters.insert(left->parameters.end(), right->parameters.begin(),
                              right->parameters.end());
      return TrigramCandidates{fmt::format("({} OR {})", left->condition, right->condition),
                               std::move(left->parameters),
                               std::min(left->word_length, right->word_length)};
    }
    case SearchExpr::Kind::kNot:
      return std::nullopt;
  }
  return std::nullopt;
}

// The files whose name matches, found through the distinct names: the trigram index narrows
// the names, the expression decides on each distinct name, and the files are looked up by
// name. Names equal but for ASCII letter case match alike (LIKE ignores that case), so a file
// matches exactly when a distinct name equal to its own without regard to that case does.
std::optional<std::pair<std::string, std::vector<std::string>>> name_search_clause(
    const SearchExpr& expr) {
  auto candidates = trigram_candidates(expr);
  if (!candidates) return std::nullopt;
  std::vector<std::string> parameters = std::move(candidates->parameters);
  std::string decided = expr_sql(expr, "name", parameters);
  return std::pair{fmt::format("f.name COLLATE NOCASE IN (SELECT name COLLATE NOCASE FROM "
                               "file_names WHERE {} AND {})",
                               candidates->condition, decided),
                   std::move(parameters)};
}

constexpr std::string_view kInConnectedSources =
    "f.source_id IN (SELECT id FROM sources WHERE sync_status IS NULL OR sync_status != "
    "'disconnected')";

// The FROM text that walks the given index of `files`. The sources are asked once for the
// connected ones instead of joined to every file row (the same rows: a file has one source),
// so that a count or a page far down walks the covering index alone.
std::string from_files_by(std::string_view index, FilterSql& filter) {
  if (!filter.clauses.empty() && filter.clauses.front() == kConnectedSources) {
    filter.clauses.front() = kInConnectedSources;
    return fmt::format(" FROM files f INDEXED BY {} ", index);
  }
  return fmt::format(" FROM files f INDEXED BY {} INNER JOIN sources s ON f.source_id = s.id ",
                     index);
}

// The indexed form without the test of the sources' state (its clause has no parameters).
std::optional<SqlText> without_source_state(const FilterSql& fast, std::string_view select,
                                            std::string_view from, std::string_view tail) {
  if (fast.clauses.empty() || fast.clauses.front() != kInConnectedSources) return std::nullopt;
  FilterSql all = fast;
  all.clauses.erase(all.clauses.begin());
  return SqlText{fmt::format("{}{}{}{}", select, from, join_clauses(all), tail),
                 std::move(all.parameters)};
}

// The statement again through the listing indexes, where they help: a name clause answered by
// the name search, whose matching names lead into the name index (so the rows come in name
// order, and other orders sort only the matches), or a listing of every visible file walked in
// the order of its covering index.
struct IndexedForms {
  SqlText indexed;
  std::optional<SqlText> all_connected;
  std::optional<FolderScan> folder_scan;
};

// The filter through the folder index, its clauses as they are. The connected sources' ids lead
// into the index, each to its range of the folder's paths: no form without them.
SqlText folder_index_form(FilterSql filter, std::string_view select, std::string_view tail) {
  const std::string from = from_files_by(kFolderOrderIndex, filter);
  return SqlText{fmt::format("{}{}{}{}", select, from, join_clauses(filter), tail),
                 std::move(filter.parameters)};
}

std::optional<IndexedForms> indexed_forms(const FilterSql& filter, std::string_view select,
                                          std::string_view tail, std::optional<SortColumn> order) {
  FilterSql fast = filter;
  std::string from;
  std::optional<FolderScan> folder_scan;
  if (filter.name_search && filter.folder_range && filter.search_text) {
    folder_scan = FolderScan{*filter.search_text, folder_index_form(filter, select, tail)};
  }
  if (const auto& search = filter.name_search) {
    fast.clauses[search->clause] = search->indexed_clause;
    const auto first = fast.parameters.begin() + static_cast<long>(search->parameter);
    fast.parameters.erase(first, first + static_cast<long>(search->parameter_count));
    fast.parameters.insert(fast.parameters.begin() + static_cast<long>(search->parameter),
                           search->indexed_parameters.begin(), search->indexed_parameters.end());
    from = from_files_by(kNameOrderIndex, fast);
  } else if (filter.folder_range) {
    return IndexedForms{folder_index_form(std::move(fast), select, tail), std::nullopt,
                        std::nullopt};
  } else if (filter.unfiltered && order == SortColumn::kName) {
    from = from_files_by(kNameOrderIndex, fast);
  } else if (filter.unfiltered && order == SortColumn::kSize) {
    from = from_files_by(kSizeOrderIndex, fast);
  } else {
    return std::nullopt;
  }
  auto all_connected = without_source_state(fast, select, from, tail);
  return IndexedForms{SqlText{fmt::format("{}{}{}{}", select, from, join_clauses(fast), tail),
                              std::move(fast.parameters)},
                      std::move(all_connected), std::move(folder_scan)};
}

// `order` is the listing's sort column; none for the counts.
SqlStatement statement_of(FilterSql filter, std::string_view select, std::string_view tail,
                          std::optional<SortColumn> order) {
  auto forms = indexed_forms(filter, select, tail, order);
  SqlStatement statement{
      SqlText{fmt::format("{}{}{}{}", select, kFromFilesAndSources, join_clauses(filter), tail),
              std::move(filter.parameters)},
      std::nullopt, std::nullopt};
  if (forms) {
    statement.indexed = std::move(forms->indexed);
    statement.indexed_all_connected = std::move(forms->all_connected);
    statement.folder_scan = std::move(forms->folder_scan);
  }
  return statement;
}

}  // namespace

std::optional<std::string> date_preset_condition(DatePreset preset) {
  std::string_view modifier;
  switch (preset) {
    case DatePreset::kLast7Days:
      modifier = "'-7 days'";
      break;
    case DatePreset::kLast14Days:
      modifier = "'-14 days'";
      break;
    case DatePreset::kLast30Days:
      modifier = "'-30 days'";
      break;
    case DatePreset::kLastMonth:
      modifier = "'-1 month'";
      break;
    case DatePreset::kLast3Months:
      modifier = "'-3 months'";
      break;
    case DatePreset::kLast6Months:
      modifier = "'-6 months'";
      break;
    case DatePreset::kLastYear:
      modifier = "'-1 year'";
      break;
    case DatePreset::kThisMonth:
      modifier = "'start of month'";
      break;
    case DatePreset::kCustomRange:
      return std::nullopt;
  }
  return fmt::format("modified_at >= strftime('%s', 'now', {})", modifier);
}

// FTS5 answers it by skipping through the trigrams' lists; the same word as a LIKE on the table
// took ten times as long over a million names.
std::string trigram_query(std::u32string_view word) {
  std::set<std::u32string_view> seen;
  std::string query;
  for (size_t i = 0; i + 3 <= word.size(); ++i) {
    if (!seen.insert(word.substr(i, 3)).second) continue;
    if (!query.empty()) query += " AND ";
    query += '"';
    for (char byte : utf32_to_utf8(word.substr(i, 3))) {
      query += byte;
      if (byte == '"') query += '"';
    }
    query += '"';
  }
  return query;
}

std::string query_expr_to_sql(const SearchExpr& expr, std::vector<std::string>& parameters) {
  return expr_sql(expr, "f.name", parameters);
}

Result<FilterSql> build_filter_where(const FilterCriteria& criteria, bool show_hidden) {
  FilterSql filter;
  auto& clauses = filter.clauses;
  auto& parameters = filter.parameters;
  clauses.emplace_back(kConnectedSources);
  clauses.push_back("f.archive_id IS NULL");
  if (!show_hidden) clauses.push_back("f.is_hidden = 0");

  if (!criteria.source_ids.empty()) {
    clauses.push_back("f.source_id IN (" + placeholders(criteria.source_ids.size()) + ")");
    append_numbers(parameters, criteria.source_ids);
  }
  if (!criteria.type_filters.empty()) {
    clauses.push_back("LOWER(f.extension) IN (" + placeholders(criteria.type_filters.size()) + ")");
    for (const auto& type : criteria.type_filters) parameters.push_back(unicode_lower(type));
  }
  if (const auto& range = criteria.date_range) {
    if (auto condition = date_preset_condition(range->preset)) {
      std::string text = *condition;
      text.replace(text.find("modified_at"), 11, "f.modified_at");
      clauses.push_back(std::move(text));
    } else if (range->start_date && range->end_date) {
      clauses.push_back("f.modified_at BETWEEN ? AND ?");
      parameters.push_back(std::to_string(*range->start_date));
      parameters.push_back(std::to_string(*range->end_date));
    }
  }
  if (criteria.search_text) {
    auto parsed = parse_search_query(*criteria.search_text);
    if (!parsed) {
      return fail(ErrorCode::kInvalidArgument, "{}{}", kInvalidQueryPrefix,
                  parsed.error().message());
    }
    if (auto* expr = std::get_if<SearchExpr>(&*parsed)) {
      if (has_unmatchable_word(*expr)) {
        return fail(ErrorCode::kInvalidArgument, "LIKE or GLOB pattern too complex");
      }
      filter.search_text = *criteria.search_text;
      const size_t first_parameter = parameters.size();
      std::string clause = query_expr_to_sql(*expr, parameters);
      if (auto indexed = name_search_clause(*expr)) {
        filter.name_search =
            NameSearch{clauses.size(), first_parameter, parameters.size() - first_parameter,
                       std::move(indexed->first), std::move(indexed->second)};
      }
      clauses.push_back(std::move(clause));
    }
  }
  if (const auto& tags = criteria.tag_filter; tags && !tags->tag_ids.empty()) {
    std::string in_tags = "f.id IN (SELECT file_id FROM file_tags WHERE tag_id IN (" +
                          placeholders(tags->tag_ids.size()) + ")";
    if (tags->mode == TagFilterMode::kAnd) {
      // A repeated id is one tag to carry: the files must carry every distinct id.
      const std::set<uint64_t> distinct(tags->tag_ids.begin(), tags->tag_ids.end());
      in_tags +=
          fmt::format(" GROUP BY file_id HAVING COUNT(DISTINCT tag_id) = {}", distinct.size());
    }
    clauses.push_back(in_tags + ")");
    append_numbers(parameters, tags->tag_ids);
  }
  if (const auto& labels = criteria.color_label_filter) {
    switch (labels->kind) {
      case ColorLabelFilter::Kind::kAny:
        clauses.push_back("f.id IN (SELECT file_id FROM file_color_labels)");
        break;
      case ColorLabelFilter::Kind::kNone:
        clauses.push_back("f.id NOT IN (SELECT file_id FROM file_color_labels)");
        break;
      case ColorLabelFilter::Kind::kSpecific:
        if (labels->label_ids.empty()) break;
        clauses.push_back(
            "f.id IN (SELECT file_id FROM file_color_labels WHERE color_label_id IN (" +
            placeholders(labels->label_ids.size()) + "))");
        append_numbers(parameters, labels->label_ids);
        break;
    }
  }
  std::optional<std::string> folder;
  if (!criteria.path_prefixes.empty()) {
    // The path itself, or one below it: byte-wise between p + "/" and p + "0" ("0" follows "/").
    // Compared exactly, so "%" and "_" are ordinary characters and letter case counts. A folder
    // written with a closing "/" is the same folder ("/" alone is the root, above every path).
    // Written as the range from p to p + "0" first, which an index of the paths reads.
    std::string any_prefix = "(";
    for (size_t i = 0; i < criteria.path_prefixes.size(); ++i) {
      std::string_view written = criteria.path_prefixes[i];
      while (written.ends_with('/')) written.remove_suffix(1);
      const std::string prefix(written);
      if (i > 0) any_prefix += " OR ";
      any_prefix += "(f.path >= ? AND f.path < ? AND (f.path = ? OR f.path >= ?))";
      parameters.push_back(prefix);
      parameters.push_back(prefix + "0");
      parameters.push_back(prefix);
      parameters.push_back(prefix + "/");
    }
    clauses.push_back(any_prefix + ")");
    filter.folder_range = criteria.path_prefixes.size() == 1;
    if (filter.folder_range) folder = parameters[parameters.size() - 4];
  }
  filter.unfiltered = clauses.size() == fixed_clause_count(show_hidden);
  if (filter.search_text &&
      clauses.size() == fixed_clause_count(show_hidden) + 1 +
                            (criteria.source_ids.empty() ? 0 : 1) +
                            (criteria.path_prefixes.empty() ? 0 : 1) &&
      (criteria.path_prefixes.empty() || folder)) {
    filter.name_count =
        NameCountScope{*filter.search_text,
                       std::vector<int64_t>(criteria.source_ids.begin(), criteria.source_ids.end()),
                       show_hidden, folder};
  }
  return filter;
}

SqlStatement count_statement(FilterSql filter) {
  auto name_count = std::move(filter.name_count);
  SqlStatement statement = statement_of(std::move(filter), "SELECT COUNT(*)", "", std::nullopt);
  statement.name_count = std::move(name_count);
  return statement;
}

SqlStatement counts_by_source_statement(FilterSql filter) {
  auto name_count = std::move(filter.name_count);
  SqlStatement statement = statement_of(std::move(filter), "SELECT f.source_id, COUNT(*)",
                                        " GROUP BY f.source_id", std::nullopt);
  statement.name_count = std::move(name_count);
  return statement;
}

namespace {

constexpr std::string_view kSelectFileEntries =
    "SELECT f.id, f.source_id, f.name, f.extension, f.path, f.size, f.modified_at, f.archive_id, "
    "f.archive_path, f.remote_id, f.mime_type, f.is_bundle";

// Rows of a page read name by name at most: a deeper page is read by the statement itself.
constexpr uint64_t kNameProbeRows = 1'000;

// Names whose files a page asks for at most before the statement reads it. A folder's statement
// reads only the folder's entries, a few microseconds each, when a name's costs tens: past a few
// hundred names, the folder is the shorter way.
constexpr size_t kMostProbedNames = 4'096;
constexpr size_t kMostProbedNamesInAFolder = 256;

std::optional<NameOrderProbe> name_order_probe(const FilterSql& filter,
                                               std::optional<uint64_t> limit,
                                               std::optional<uint64_t> offset, SortColumn column,
                                               SortDirection direction) {
  if (!filter.search_text || column != SortColumn::kName || !limit || *limit == 0) {
    return std::nullopt;
  }
  const uint64_t page_rows = *limit + offset.value_or(0);
  if (page_rows < *limit || page_rows > kNameProbeRows) return std::nullopt;
  FilterSql within = filter;
  const std::string from = from_files_by(kNameOrderIndex, within);
  within.clauses.emplace_back("f.name COLLATE NOCASE = ?");
  const bool descending = direction == SortDirection::kDesc;
  return NameOrderProbe{*filter.search_text,
                        SqlText{fmt::format("{}{}{} ORDER BY f.id {} LIMIT ?", kSelectFileEntries,
                                            from, join_clauses(within),
                                            descending ? "DESC" : "ASC"),
                                std::move(within.parameters)},
                        offset.value_or(0), *limit, descending,
                        filter.folder_range ? kMostProbedNamesInAFolder : kMostProbedNames};
}

}  // namespace

SqlStatement files_statement(FilterSql filter, std::optional<uint64_t> limit,
                             std::optional<uint64_t> offset, SortColumn column,
                             SortDirection direction) {
  std::string tail = fmt::format(" ORDER BY {}", build_order_by(column, direction, "f"));
  if (limit) tail += fmt::format(" LIMIT {}", clamp_to_int64(*limit));
  if (offset) tail += fmt::format(" OFFSET {}", clamp_to_int64(*offset));
  auto probe = name_order_probe(filter, limit, offset, column, direction);
  std::optional<FolderPage> folder_page;
  if (filter.name_count && filter.name_count->folder && column == SortColumn::kName && limit) {
    folder_page = FolderPage{*filter.name_count,
                             fmt::format("{} FROM files f WHERE f.id = ?", kSelectFileEntries),
                             offset.value_or(0), *limit, direction == SortDirection::kDesc};
  }
  SqlStatement statement = statement_of(std::move(filter), kSelectFileEntries, tail, column);
  statement.name_order_probe = std::move(probe);
  statement.folder_page = std::move(folder_page);
  return statement;
}

FilterSql narrow_filter(FilterSql scope, FilterSql other, bool show_hidden) {
  const size_t fixed = std::min(other.clauses.size(), fixed_clause_count(show_hidden));
  // The fixed clauses have no parameters: the other's parameters follow the scope's unchanged.
  if (!scope.name_search && other.name_search && other.name_search->clause >= fixed) {
    scope.name_search = std::move(other.name_search);
    scope.name_search->clause += scope.clauses.size() - fixed;
    scope.name_search->parameter += scope.parameters.size();
  }
  // Either text finds the names for the page: the statement decides on both.
  if (!scope.search_text) scope.search_text = std::move(other.search_text);
  // Counted from the names in memory only where one side adds no condition.
  if (other.clauses.size() > fixed) {
    scope.name_count = scope.unfiltered ? std::move(other.name_count) : std::nullopt;
  }
  scope.clauses.insert(scope.clauses.end(),
                       std::make_move_iterator(other.clauses.begin() + static_cast<long>(fixed)),
                       std::make_move_iterator(other.clauses.end()));
  scope.unfiltered = scope.unfiltered && other.clauses.size() <= fixed;
  scope.folder_range = scope.folder_range || other.folder_range;
  scope.parameters.insert(scope.parameters.end(), std::make_move_iterator(other.parameters.begin()),
                          std::make_move_iterator(other.parameters.end()));
  return scope;
}

size_t fixed_clause_count(bool show_hidden) { return show_hidden ? 2 : 3; }

Result<SqlStatement> count_filtered_files(const FilterCriteria& criteria, bool show_hidden) {
  ASSIGN_OR_RETURN(auto filter, build_filter_where(criteria, show_hidden));
  return count_statement(std::move(filter));
}

Result<SqlStatement> count_filtered_files_by_source(const FilterCriteria& criteria,
                                                    bool show_hidden) {
  ASSIGN_OR_RETURN(auto filter, build_filter_where(criteria, show_hidden));
  return counts_by_source_statement(std::move(filter));
}

Result<SqlStatement> count_filtered_archive_members(const FilterCriteria& criteria,
                                                    bool show_hidden) {
  ASSIGN_OR_RETURN(auto filter, build_filter_where(criteria, show_hidden));
  // The members are few beside the files: counted per archive from their archive index alone,
  // then each archive is tested against the filter.
  return SqlStatement{
      SqlText{fmt::format("SELECT COALESCE(SUM(m.members), 0) FROM (SELECT archive_id, COUNT(*) "
                          "AS members FROM files WHERE archive_id IS NOT NULL GROUP BY "
                          "archive_id) m CROSS JOIN files f ON f.id = m.archive_id INNER JOIN "
                          "sources s ON f.source_id = s.id {}",
                          join_clauses(filter)),
              std::move(filter.parameters)},
      std::nullopt, std::nullopt};
}

Result<SqlStatement> query_filtered_files(const FilterCriteria& criteria,
                                          std::optional<uint64_t> limit,
                                          std::optional<uint64_t> offset, SortColumn column,
                                          SortDirection direction, bool show_hidden) {
  ASSIGN_OR_RETURN(auto filter, build_filter_where(criteria, show_hidden));
  return files_statement(std::move(filter), limit, offset, column, direction);
}

std::string build_order_by(SortColumn column, SortDirection direction, std::string_view alias) {
  const std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
  const std::string row_id = alias.empty() ? "files.id" : prefix + "id";
  const std::string_view dir = direction == SortDirection::kAsc ? "ASC" : "DESC";
  switch (column) {
    case SortColumn::kName:
      return fmt::format("{}name COLLATE NOCASE {}, {} {}", prefix, dir, row_id, dir);
    case SortColumn::kSize:
      return fmt::format("{}size {}, {} {}", prefix, dir, row_id, dir);
    case SortColumn::kModifiedAt:
      return fmt::format("{}modified_at {}, {} {}", prefix, dir, row_id, dir);
    case SortColumn::kColorLabel:
      return fmt::format(
          "(SELECT cl.sort_order FROM file_color_labels fcl JOIN color_labels cl ON cl.id = "
          "fcl.color_label_id WHERE fcl.file_id = {}) {} NULLS LAST, {}name COLLATE NOCASE ASC, "
          "{} ASC",
          row_id, dir, prefix, row_id);
  }
  return {};
}

}  // namespace kendrivel::persistence
