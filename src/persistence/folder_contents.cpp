#include "persistence/folder_contents.h"

#include <algorithm>
#include <array>
#include <bit>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "persistence/deferred.h"
#include "persistence/filter_query.h"
#include "persistence/id_lists.h"
#include "persistence/listing_indexes.h"
#include "persistence/sources.h"
#include "util/expected_macros.h"
#include "util/name_order.h"
#include "util/text.h"

namespace kendrivel::persistence {
namespace {

constexpr const char* kFromFiles = "FROM files f INNER JOIN sources s ON f.source_id = s.id";

// The conditions a listed file must also meet, written against `files f` and `sources s` with
// positional "?" parameters bound as text, in order. An active filter narrows the subfolders to
// those with a matching file somewhere below them.
struct FileConditions {
  std::vector<std::string> clauses;
  std::vector<std::string> parameters;
  bool active = false;
};

bool is_active(const models::FilterCriteria& filter) {
  using Kind = models::ColorLabelFilter::Kind;
  const auto& labels = filter.color_label_filter;
  return !filter.type_filters.empty() || filter.date_range ||
         (filter.search_text && !filter.search_text->empty()) ||
         (filter.content_search_query && !filter.content_search_query->empty()) ||
         (filter.tag_filter && !filter.tag_filter->tag_ids.empty()) ||
         (labels && (labels->kind != Kind::kSpecific || !labels->label_ids.empty()));
}

Result<FileConditions> file_conditions(const std::optional<models::FilterCriteria>& filters,
                                       bool show_hidden) {
  // A level is always of its own source and folder.
  models::FilterCriteria filter = filters.value_or(models::FilterCriteria{});
  filter.source_ids.clear();
  filter.path_prefixes.clear();
  ASSIGN_OR_RETURN(auto sql, build_filter_where(filter, show_hidden));
  return FileConditions{std::move(sql.clauses), std::move(sql.parameters), is_active(filter)};
}

// How a level's rows are matched: a local source's paths byte for byte, through ranges of the
// (source, path) index; a remote source's without regard to ASCII case, through NOCASE and LIKE,
// its folder text escaped so that it matches literally.
struct LevelMatch {
  bool remote = false;
  std::string folder;
  std::string prefix;  // "/" for the root, else the folder and "/"

  // The end of the byte range of paths that begin with the prefix.
  std::string prefix_end() const { return prefix.substr(0, prefix.size() - 1) + "0"; }

  // Rows whose `column` lies below the folder, at any depth.
  std::string below(std::string_view column, std::vector<std::string>& params) const {
    if (remote) {
      params.push_back(escape_like(prefix) + "%");
      return fmt::format("{} LIKE ? ESCAPE '\\'", column);
    }
    params.push_back(prefix);
    params.push_back(prefix_end());
    return fmt::format("{0} >= ? AND {0} < ?", column);
  }

  // Rows whose `column` lies directly in the folder.
  std::string direct_child(std::string_view column, std::vector<std::string>& params) const {
    if (remote) {
      params.push_back(escape_like(prefix) + "%");
      params.push_back(escape_like(prefix) + "%/%");
      return fmt::format("{0} LIKE ? ESCAPE '\\' AND {0} NOT LIKE ? ESCAPE '\\'", column);
    }
    params.push_back(prefix);
    params.push_back(prefix_end());
    params.push_back(std::to_string(prefix.size() + 1));
    return fmt::format("{0} >= ? AND {0} < ? AND instr(substr({0}, ?), '/') = 0", column);
  }

  // Rows whose parent path column is the folder, through the NOCASE index.
  std::string parent_is_folder(std::string_view column, std::vector<std::string>& params) const {
    params.push_back(folder);
    if (remote) return fmt::format("{} = ? COLLATE NOCASE", column);
    params.push_back(folder);
    return fmt::format("{0} = ? COLLATE NOCASE AND {0} = ?", column);
  }

  // Files below the folder row `fo`.
  std::string file_below_folder_row() const {
    if (remote) {
      return "f.path LIKE (replace(replace(replace(fo.path, '\\', '\\\\'), '%', '\\%'), '_', "
             "'\\_') || '/%') ESCAPE '\\'";
    }
    return "f.path > fo.path || '/' AND f.path < fo.path || '0'";
  }
};

std::string where(std::vector<std::string> clauses, const FileConditions& conditions) {
  clauses.insert(clauses.end(), conditions.clauses.begin(), conditions.clauses.end());
  return fmt::format("WHERE {}", fmt::join(clauses, " AND "));
}

// The source id first, as an integer; everything after it as text.
Result<Statement> prepare_bound(Connection& conn, const std::string& sql, int64_t source_id,
                                const std::vector<std::string>& params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  RETURN_IF_ERROR(stmt->bind_all(source_id));
  for (size_t i = 0; i < params.size(); ++i) {
    RETURN_IF_ERROR(stmt->bind(static_cast<int>(i + 2), params[i]));
  }
  return stmt;
}

Result<std::vector<FileEntry>> query_files(Connection& conn, const std::string& sql,
                                           int64_t source_id,
                                           const std::vector<std::string>& params) {
  ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, source_id, params));
  return Connection::collect_rows(stmt, file_entry_from_row);
}

Result<std::vector<std::string>> query_names(Connection& conn, const std::string& sql,
                                             int64_t source_id,
                                             const std::vector<std::string>& params) {
  ASSIGN_OR_RETURN(auto stmt, prepare_bound(conn, sql, source_id, params));
  auto mapper = [](const Row& row) { return row.checked_text(0); };
  return Connection::collect_rows(stmt, mapper);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Hidden names dropped unless shown; ordered by their lower-case forms, and names equal in lower
// case by their bytes, so that both strategies answer one order.
std::vector<std::string> finish_names(std::vector<std::string> names, bool show_hidden) {
  if (!show_hidden) {
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) keyed.emplace_back(unicode_lower(name), std::move(name));
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& [key, name] : keyed) sorted.push_back(std::move(name));
  return sorted;
}

struct Level {
  const FolderQuery& query;
  const FileConditions& conditions;
  const LevelMatch& match;
  std::string order;

  // " LIMIT n" when the level is limited.
  std::string limit() const {
    return query.limit ? fmt::format(" LIMIT {}", *query.limit) : std::string();
  }
  // A first page by name is picked in the order the views show names, which the catalogue's
  // NOCASE order is not ("~x" and "Émile" come after "z" in it).
  bool page_by_name() const { return query.limit && query.sort == models::SortColumn::kName; }
  bool page_by_size_or_date() const {
    return query.limit && (query.sort == models::SortColumn::kSize ||
                           query.sort == models::SortColumn::kModifiedAt);
  }
};

// SQLite's NOCASE: the bytes with the ASCII letters folded.
int nocase_compare(std::string_view a, std::string_view b) {
  auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
  };
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct NamedRow {
  int64_t id;
  std::string name;
  std::string key;  // name_order_key of the name
  size_t index;     // where the row came in its read
};

// Names that order alike in the views follow the level's whole answer (NOCASE, then id), so
// that the view, which keeps such names in the order they come, places them alike from the page
// and from the whole level.
bool before_by_name(const NamedRow& a, const NamedRow& b, bool ascending) {
  int order = a.key.compare(b.key);
  if (order == 0) order = nocase_compare(a.name, b.name);
  if (order == 0) order = a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
  return ascending ? order < 0 : order > 0;
}

// The ASCII characters that stand for themselves in a name's order key: each adds its one
// weight, the same for its upper and lower case, so that the names of a folder that begin with
// a prefix of such characters and then one of them are a range of the NOCASE index whose keys
// all begin with the prefix's key and that weight. They are in the order of their weights.
struct KeyedByte {
  char byte;  // in lower case: the NOCASE index holds no upper-case letters apart
  std::string weight;
};
struct KeyedBytes {
  std::vector<KeyedByte> in_order;
  std::array<bool, 128> keyed{};  // by byte
};

// The ASCII bytes that NOCASE ranges keep apart: every byte but the upper-case letters.
char next_nocase_byte(char byte) { return byte == '@' ? '[' : static_cast<char>(byte + 1); }

const KeyedBytes& keyed_bytes() {
  static const KeyedBytes bytes = [] {
    KeyedBytes found;
    for (char byte = 1; byte > 0; byte = next_nocase_byte(byte)) {
      const std::string weight = name_order_key(std::string(1, byte));
      const bool alike_in_upper_case =
          byte < 'a' || byte > 'z' ||
          name_order_key(std::string(1, static_cast<char>(byte - 'a' + 'A'))) == weight;
      if (weight.size() == 2 && alike_in_upper_case) {
        found.in_order.push_back({byte, weight});
        found.keyed[static_cast<unsigned char>(byte)] = true;
      }
    }
    std::stable_sort(found.in_order.begin(), found.in_order.end(),
                     [](const KeyedByte& a, const KeyedByte& b) { return a.weight < b.weight; });
    return found;
  }();
  return bytes;
}

// The `most` rows of the level's names that come first in the views' order, in that order: a
// bounded heap of the best so far. A long folder is not read whole: its names are taken apart by
// their first characters, range by range of the index, and a range whose names all come after
// the heap's last once it is full is never read. The ranges go by ASCII characters that stand
// for themselves in the key (keyed_bytes); names whose next character is any other are read
// at once and keyed whole.
class FirstNames {
 public:
  FirstNames(Connection& conn, const Level& level, size_t most)
      : conn_(conn),
        level_(level),
        most_(most),
        ascending_(level.query.direction == models::SortDirection::kAsc) {}

  Result<std::vector<NamedRow>> read() {
    if (most_ == 0) return best_;
    std::vector<std::string> params;
    const std::string names_sql = fmt::format(
        "SELECT f.id, f.name FROM files f INDEXED BY idx_files_source_parent_name WHERE "
        "f.source_id = ? AND {} AND f.archive_id IS NULL AND f.name >= ? COLLATE NOCASE",
        level_.match.parent_is_folder("f.parent_path", params));
    parent_params_ = std::move(params);
    ASSIGN_OR_RETURN(bounded_, conn_.prepare(names_sql + " AND f.name < ? COLLATE NOCASE LIMIT ?"));
    ASSIGN_OR_RETURN(open_ended_, conn_.prepare(names_sql + " LIMIT ?"));
    // A folder of a few pages is read in one statement: taking it apart costs more.
    RETURN_IF_ERROR(read_below(std::string(), std::string(), 8 * most_));
    std::sort_heap(best_.begin(), best_.end(), before());
    return std::move(best_);
  }

 private:
  struct Before {
    bool ascending;
    bool operator()(const NamedRow& a, const NamedRow& b) const {
      return before_by_name(a, b, ascending);
    }
  };
  Before before() const { return {ascending_}; }

  // True when every name whose key begins with `key` comes after the heap's last.
  bool all_after_the_last(const std::string& key) const {
    if (best_.size() < most_) return false;
    const std::string& last = best_.front().key;
    return ascending_ ? key > last : key < last && !last.starts_with(key);
  }

  void offer(int64_t id, std::string_view name) {
    candidate_.id = id;
    candidate_.name.assign(name);
    assign_name_order_key(candidate_.key, candidate_.name);
    if (best_.size() < most_) {
      best_.push_back(candidate_);
      std::push_heap(best_.begin(), best_.end(), before());
    } else if (before()(candidate_, best_.front())) {
      std::pop_heap(best_.begin(), best_.end(), before());
      std::swap(best_.back(), candidate_);
      std::push_heap(best_.begin(), best_.end(), before());
    }
  }

  // Calls `each` with the names from `from` up to `to` (NOCASE; no end when empty), at most
  // `limit` of them (all when negative).
  template <typename Each>
  Status read_range(const std::string& from, const std::string& to, int64_t limit, Each each) {
    Statement& stmt = to.empty() ? open_ended_ : bounded_;
    stmt.reset();
    int index = 1;
    RETURN_IF_ERROR(stmt.bind(index++, level_.query.source_id));
    for (const std::string& param : parent_params_) RETURN_IF_ERROR(stmt.bind(index++, param));
    RETURN_IF_ERROR(stmt.bind(index++, from));
    if (!to.empty()) RETURN_IF_ERROR(stmt.bind(index++, to));
    RETURN_IF_ERROR(stmt.bind(index++, limit));
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, stmt.step());
      if (!has_row) break;
      const Row row = stmt.row();
      each(row.int64(0), row.text_view(1));
    }
    stmt.reset();
    return {};
  }

  Status offer_range(const std::string& from, const std::string& to) {
    return read_range(from, to, -1, [&](int64_t id, std::string_view name) { offer(id, name); });
  }

  // The names that begin with `prefix` (lower-case ASCII of keyed bytes), whose keys begin with
  // `prefix_key`; read at once when they are no more than `at_once`.
  Status read_below(const std::string& prefix, const std::string& prefix_key, size_t at_once) {
    std::string end;  // the first text after every name that begins with the prefix
    if (!prefix.empty())
      end = prefix.substr(0, prefix.size() - 1) + next_nocase_byte(prefix.back());
    std::vector<std::pair<int64_t, std::string>> few;
    const auto small = static_cast<int64_t>(at_once);
    RETURN_IF_ERROR(read_range(prefix, end, small + 1, [&](int64_t id, std::string_view name) {
      few.emplace_back(id, name);
    }));
    if (std::cmp_less_equal(few.size(), small)) {
      for (const auto& [id, name] : few) offer(id, name);
      return {};
    }
    few = {};
    // The prefix itself and the names whose next character has no key of its own, in runs of
    // the bytes between the keyed ones.
    const KeyedBytes& keyed = keyed_bytes();
    std::string run_start = prefix;
    for (char byte = 1; byte > 0; byte = next_nocase_byte(byte)) {
      if (!keyed.keyed[static_cast<unsigned char>(byte)]) continue;
      const std::string at = prefix + byte;
      if (run_start != at) RETURN_IF_ERROR(offer_range(run_start, at));
      run_start = prefix + next_nocase_byte(byte);
    }
    RETURN_IF_ERROR(offer_range(run_start, end));
    // Then the keyed ranges in the order of their keys, while they can hold a name the heap takes.
    const auto& bytes = keyed.in_order;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const KeyedByte& next = ascending_ ? bytes[i] : bytes[bytes.size() - 1 - i];
      const std::string key = prefix_key + next.weight;
      if (all_after_the_last(key)) break;
      // A range no larger than the heap is read at once.
      RETURN_IF_ERROR(read_below(prefix + next.byte, key, std::max<size_t>(most_, 64)));
    }
    return {};
  }

  Connection& conn_;
  const Level& level_;
  const size_t most_;
  const bool ascending_;
  std::vector<std::string> parent_params_;
  Statement bounded_;
  Statement open_ended_;
  std::vector<NamedRow> best_;  // a heap whose top is the last of them
  NamedRow candidate_{0, {}, {}, 0};
};

Result<std::vector<NamedRow>> first_names(Connection& conn, const Level& level, size_t most) {
  return FirstNames(conn, level, most).read();
}

// The entries of `ids` that meet the level's conditions, and those of `also` (with its text
// parameters), in the order of `ids`.
Result<std::vector<FileEntry>> passing_entries(Connection& conn, const Level& level,
                                               const std::vector<int64_t>& ids,
                                               const std::string& also = "1",
                                               std::vector<std::string> also_params = {}) {
  const std::string entries_sql = fmt::format("SELECT {} {} {} AND f.id IN ", kFileEntryColumnsF,
                                              kFromFiles, where({also}, level.conditions));
  std::vector<std::string>& params = also_params;
  append(params, level.conditions.parameters);
  std::unordered_map<int64_t, FileEntry> passed;
  RETURN_IF_ERROR(for_each_id_chunk(ids, [&](std::span<const int64_t> chunk) -> Status {
    ASSIGN_OR_RETURN(auto fetch, conn.prepare(with_id_list(entries_sql, chunk.size())));
    for (size_t i = 0; i < params.size(); ++i) {
      RETURN_IF_ERROR(fetch.bind(static_cast<int>(i + 1), params[i]));
    }
    RETURN_IF_ERROR(bind_ids(fetch, chunk, static_cast<int>(params.size() + 1)));
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, fetch.step());
      if (!has_row) return {};
      ASSIGN_OR_RETURN(auto entry, file_entry_from_row(fetch.row()));
      passed.emplace(entry.id, std::move(entry));
    }
  }));
  std::vector<FileEntry> entries;
  entries.reserve(passed.size());
  for (int64_t id : ids) {
    if (auto found = passed.find(id); found != passed.end()) {
      entries.push_back(std::move(found->second));
    }
  }
  return entries;
}

// The level's first page by name. The index holds every name of the level, so the first names
// are found from it alone; then their entries are read with the level's conditions (hidden
// files, the filter), and the names looked for again, four times as many, while too few pass.
Result<std::vector<FileEntry>> first_page_by_name(Connection& conn, const Level& level) {
  const auto most = static_cast<size_t>(*level.query.limit);
  for (size_t looked_for = most + most / 4 + 16;; looked_for *= 4) {
    ASSIGN_OR_RETURN(auto names, first_names(conn, level, looked_for));
    std::vector<int64_t> ids;
    ids.reserve(names.size());
    for (const NamedRow& name : names) ids.push_back(name.id);
    ASSIGN_OR_RETURN(auto page, passing_entries(conn, level, ids));
    if (page.size() > most) page.resize(most);
    // The whole level was looked at, or enough of its first names passed.
    if (page.size() == most || names.size() < looked_for) return page;
  }
}

// How many of the source's first rows in a size or date order a first page looks up: a folder
// that is a good share of its source has a page among them. Where some of the folder's rows came
// among them, as many more as their share says would hold the page are looked up, up to
// kSourceRowsProbed: each costs a row looked up in the table.
constexpr int64_t kSourceRowsLookedUp = 2'000;
constexpr int64_t kSourceRowsProbed = 16'000;

// How many entries within the folder's span of ids a first page by size or date may take from
// the source's order per row of the folder before it ranks the folder's rows instead: an index
// entry costs about half of a row read in id order, which ranking does for each of the folder's.
constexpr size_t kWalkedEntriesPerFolderRow = 2;

// The most ids a set of the folder's ids spans per row of the folder: one bit each.
constexpr int64_t kIdSpanPerFolderRow = 64;

// Rows between two of the folder's ids that a read in id order passes over rather than start a
// range of its own: a row passed costs a few per cent of a statement run again.
constexpr int64_t kIdGapPassed = 32;

// The source's order index of a size or date order, with its column.
struct SourceOrder {
  std::string_view index;
  std::string_view column;
  std::string_view dir;
};
SourceOrder source_order(const FolderQuery& q) {
  const bool by_size = q.sort == models::SortColumn::kSize;
  return {by_size ? "idx_files_source_size_listing" : "idx_files_source_modified_listing",
          by_size ? "size" : "modified_at",
          q.direction == models::SortDirection::kAsc ? "ASC" : "DESC"};
}

// The folder's rows among the source's first `looked_up` in the page's order, at most a page of
// them, in that order; and whether those were all of the source's rows.
Result<std::pair<std::vector<FileEntry>, bool>> page_among_first_rows(Connection& conn,
                                                                      const Level& level,
                                                                      int64_t looked_up) {
  const FolderQuery& q = level.query;
  const SourceOrder order = source_order(q);
  const std::string source_rows = fmt::format(
      "SELECT id FROM files INDEXED BY {} WHERE source_id = ? AND archive_id IS NULL ORDER BY {} "
      "{}, id {}",
      order.index, order.column, order.dir, order.dir);
  std::vector<std::string> params;
  const std::string in_folder = level.match.parent_is_folder("f.parent_path", params);
  append(params, level.conditions.parameters);
  ASSIGN_OR_RETURN(
      auto rows,
      query_files(
          conn,
          fmt::format("SELECT {} FROM ({} LIMIT {}) AS first CROSS JOIN files f ON f.id = "
                      "first.id INNER JOIN sources s ON f.source_id = s.id {} ORDER BY {}{}",
                      kFileEntryColumnsF, source_rows, looked_up,
                      where({in_folder}, level.conditions), level.order, level.limit()),
          q.source_id, params));
  ASSIGN_OR_RETURN(auto more,
                   conn.query_row(fmt::format("SELECT COUNT(*) FROM ({} LIMIT 1 OFFSET {})",
                                              source_rows, looked_up),
                                  int64_column, q.source_id));
  return std::pair{std::move(rows), more == 0};
}

// The ids of the level's rows in the order of the (source, parent path, name) index: by name
// without regard to ASCII case, then by id; read from the index entries alone. Of a local
// source's folder they include the rows of folders whose paths differ from it only in ASCII case,
// which each use of them leaves out again.
Result<std::vector<int64_t>> folder_row_ids(Connection& conn, const Level& level) {
  ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare("SELECT id FROM files INDEXED BY idx_files_source_parent_name WHERE source_id "
                   "= ?1 AND parent_path = ?2 COLLATE NOCASE AND archive_id IS NULL ORDER BY "
                   "parent_path COLLATE NOCASE, name COLLATE NOCASE, id"));
  RETURN_IF_ERROR(stmt.bind_all(level.query.source_id, level.match.folder));
  std::vector<int64_t> ids;
  for (;;) {
    ASSIGN_OR_RETURN(auto has_row, stmt.step());
    if (!has_row) return ids;
    ids.push_back(stmt.row().int64(0));
  }
}

// A set of row ids, one bit each over the span from the least to the greatest, with the number of
// ids before each word of bits, so that an id's place among them in id order is a lookup.
class IdSet {
 public:
  // Nothing for no ids, or for ids that span more than kIdSpanPerFolderRow rows each.
  static std::optional<IdSet> of(std::span<const int64_t> ids) {
    if (ids.empty()) return std::nullopt;
    const auto [least, greatest] = std::minmax_element(ids.begin(), ids.end());
    if (*greatest - *least >= static_cast<int64_t>(ids.size()) * kIdSpanPerFolderRow) {
      return std::nullopt;
    }
    return IdSet(ids, *least, *greatest);
  }

  int64_t first() const { return first_; }
  int64_t last() const { return last_; }
  bool contains(int64_t id) const {
    if (id < first_ || id > last_) return false;
    const auto bit = static_cast<uint64_t>(id - first_);
    return ((words_[bit / 64].bits >> (bit % 64)) & 1) != 0;
  }
  // How many of the ids are below `id`.
  size_t place(int64_t id) const {
    const auto bit = static_cast<uint64_t>(id - first_);
    const Word& word = words_[bit / 64];
    const uint64_t below = word.bits & ((uint64_t{1} << (bit % 64)) - 1);
    return word.before + static_cast<size_t>(std::popcount(below));
  }
  std::vector<int64_t> sorted() const {
    std::vector<int64_t> ids;
    ids.reserve(count_);
    for (size_t i = 0; i < words_.size(); ++i) {
      for (uint64_t bits = words_[i].bits; bits != 0; bits &= bits - 1) {
        ids.push_back(first_ + static_cast<int64_t>(i * 64) + std::countr_zero(bits));
      }
    }
    return ids;
  }

 private:
  struct Word {
    uint64_t bits = 0;
    uint32_t before = 0;  // ids in the words before
  };

  IdSet(std::span<const int64_t> ids, int64_t first, int64_t last)
      : first_(first), last_(last), words_(static_cast<size_t>((last - first) / 64 + 1)) {
    for (int64_t id : ids) {
      const auto bit = static_cast<uint64_t>(id - first_);
      words_[bit / 64].bits |= uint64_t{1} << (bit % 64);
    }
    uint32_t before = 0;
    for (Word& word : words_) {
      word.before = before;
      before += static_cast<uint32_t>(std::popcount(word.bits));
    }
    count_ = before;
  }

  int64_t first_;
  int64_t last_;
  std::vector<Word> words_;
  size_t count_ = 0;
};

// Ranges of row ids that hold the given ids (sorted) and few others.
struct IdRange {
  int64_t first;
  int64_t last;
};
std::vector<IdRange> id_ranges(std::span<const int64_t> sorted) {
  std::vector<IdRange> ranges;
  for (int64_t id : sorted) {
    if (!ranges.empty() && id - ranges.back().last <= kIdGapPassed) {
      ranges.back().last = id;
    } else {
      ranges.push_back({id, id});
    }
  }
  return ranges;
}

// Calls `on_row` with each of the level's rows whose id lies in the ranges, in id order, with the
// columns `columns` (written against `files f`). The table is read in the order it is stored:
// read in a name order, each row of a long folder may be a page of its own, read again once the
// reader's cache has let it go.
template <typename OnRow>
Status for_each_level_row_by_id(Connection& conn, const Level& level, std::string_view columns,
                                std::span<const IdRange> ranges, OnRow&& on_row) {
  std::vector<std::string> params;
  const std::string in_folder = level.match.parent_is_folder("f.parent_path", params);
  append(params, level.conditions.parameters);
  ASSIGN_OR_RETURN(
      auto stmt,
      conn.prepare(fmt::format(
          "SELECT {} FROM files f NOT INDEXED INNER JOIN sources s ON f.source_id = s.id {} "
          "ORDER BY f.id",
          columns,
          where({"f.source_id = ?", "f.id >= ?", "f.id <= ?", in_folder}, level.conditions))));
  for (const IdRange& range : ranges) {
    RETURN_IF_ERROR(stmt.bind_all(level.query.source_id, range.first, range.last));
    for (size_t i = 0; i < params.size(); ++i) {
      RETURN_IF_ERROR(stmt.bind(static_cast<int>(i + 4), params[i]));
    }
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, stmt.step());
      if (!has_row) break;
      RETURN_IF_ERROR(on_row(stmt.row()));
    }
  }
  return {};
}

// A row's place in a size or date order: its key, then its id, the way of the page's direction.
struct Ranked {
  int64_t key;
  int64_t id;
};
struct RankedBefore {
  bool ascending;
  bool operator()(const Ranked& a, const Ranked& b) const {
    const bool less = a.key != b.key ? a.key < b.key : a.id < b.id;
    const bool greater = a.key != b.key ? a.key > b.key : a.id > b.id;
    return ascending ? less : greater;
  }
};

// The first `most` of the folder's rows by ranking them all: each row's key read in id order
// with the level's conditions, the best kept in a bounded heap. Nothing when a key is not an
// integer: the query orders such keys its own way.
Result<std::optional<std::vector<int64_t>>> rank_folder_rows(Connection& conn, const Level& level,
                                                             std::span<const int64_t> sorted_ids,
                                                             size_t most) {
  const RankedBefore before{level.query.direction == models::SortDirection::kAsc};
  std::vector<Ranked> best;  // a heap whose top is the last of them
  best.reserve(std::min(most, sorted_ids.size()) + 1);
  bool integer_keys = true;
  const std::string columns = fmt::format("f.id, f.{}", source_order(level.query).column);
  RETURN_IF_ERROR(for_each_level_row_by_id(
      conn, level, columns, id_ranges(sorted_ids), [&](const Row& row) -> Status {
        integer_keys = integer_keys && row.type(1) == SQLITE_INTEGER;
        const Ranked ranked{row.int64(1), row.int64(0)};
        if (best.size() == most && !before(ranked, best.front())) return {};
        best.push_back(ranked);
        std::push_heap(best.begin(), best.end(), before);
        if (best.size() > most) {
          std::pop_heap(best.begin(), best.end(), before);
          best.pop_back();
        }
        return {};
      }));
  if (!integer_keys) return std::nullopt;
  std::sort_heap(best.begin(), best.end(), before);
  std::vector<int64_t> ids;
  ids.reserve(best.size());
  for (const Ranked& ranked : best) ids.push_back(ranked.id);
  return ids;
}

// The level's first page from the source's order index, whose entries hold each row's key and
// id: the folder's rows are kept as they come and their entries read with the level's
// conditions, until the page is full; nothing once `budget` entries within the folder's span of
// ids were passed.
Result<std::optional<std::vector<FileEntry>>> walk_source_order(Connection& conn,
                                                                const Level& level,
                                                                const IdSet& folder,
                                                                size_t budget) {
  const FolderQuery& q = level.query;
  const auto most = static_cast<size_t>(*q.limit);
  const SourceOrder order = source_order(q);
  ASSIGN_OR_RETURN(auto walk,
                   conn.prepare(fmt::format(
                       "SELECT id FROM files INDEXED BY {} WHERE source_id = ?1 AND "
                       "archive_id IS NULL AND id BETWEEN ?2 AND ?3{} ORDER BY {} {}, id {}",
                       order.index, q.show_hidden ? "" : " AND is_hidden = 0", order.column,
                       order.dir, order.dir)));
  RETURN_IF_ERROR(walk.bind_all(q.source_id, folder.first(), folder.last()));
  std::vector<std::string> folder_params;
  const std::string in_folder = level.match.parent_is_folder("f.parent_path", folder_params);
  std::vector<FileEntry> page;
  std::vector<int64_t> candidates;
  auto take_candidates = [&]() -> Status {
    ASSIGN_OR_RETURN(auto passed,
                     passing_entries(conn, level, candidates, in_folder, folder_params));
    page.insert(page.end(), std::make_move_iterator(passed.begin()),
                std::make_move_iterator(passed.end()));
    candidates.clear();
    return {};
  };
  for (size_t walked = 0; page.size() < most; ++walked) {
    if (walked == budget) return std::nullopt;
    ASSIGN_OR_RETURN(auto has_row, walk.step());
    if (!has_row) break;
    const int64_t id = walk.row().int64(0);
    if (!folder.contains(id)) continue;
    candidates.push_back(id);
    if (page.size() + candidates.size() == most) RETURN_IF_ERROR(take_candidates());
  }
  if (!candidates.empty()) RETURN_IF_ERROR(take_candidates());
  return page;
}

// The level's first page by size or date, or nothing where the query answers it. No index holds
// a folder's sizes or dates, but the source's order indexes hold the source's with the row ids.
// The source's first rows are looked up first. When they do not hold the page, the folder's ids
// are read from the (source, parent path, name) index entries, and either the source's order is
// walked, index entries only, keeping the folder's rows until the page is full, or, where the
// walk would pass too many of the source's other rows, the folder's own rows are ranked, read in
// id order with only their keys. Both go in the page's order, so the page is exact either way.
Result<std::optional<std::vector<FileEntry>>> first_page_by_order(Connection& conn,
                                                                  const Level& level) {
  const FolderQuery& q = level.query;
  const auto most = static_cast<size_t>(*q.limit);
  ASSIGN_OR_RETURN(auto first, page_among_first_rows(conn, level, kSourceRowsLookedUp));
  if (first.first.size() == most || first.second) return std::move(first.first);
  if (!first.first.empty()) {
    const auto share_holds_page = static_cast<int64_t>(
        2 * most * static_cast<size_t>(kSourceRowsLookedUp) / first.first.size());
    if (share_holds_page <= kSourceRowsProbed) {
      ASSIGN_OR_RETURN(first, page_among_first_rows(conn, level, share_holds_page));
      if (first.first.size() == most || first.second) return std::move(first.first);
    }
  }
  ASSIGN_OR_RETURN(auto folder_ids, folder_row_ids(conn, level));
  const std::optional<IdSet> folder = IdSet::of(folder_ids);
  if (folder) {
    ASSIGN_OR_RETURN(auto walked, walk_source_order(conn, level, *folder,
                                                    folder_ids.size() * kWalkedEntriesPerFolderRow));
    if (walked) return walked;
    folder_ids = folder->sorted();
  } else {
    std::sort(folder_ids.begin(), folder_ids.end());
  }
  ASSIGN_OR_RETURN(auto ranked, rank_folder_rows(conn, level, folder_ids, most));
  if (!ranked) return std::nullopt;
  std::vector<std::string> folder_params;
  const std::string in_folder = level.match.parent_is_folder("f.parent_path", folder_params);
  ASSIGN_OR_RETURN(auto page, passing_entries(conn, level, *ranked, in_folder, folder_params));
  return std::optional{std::move(page)};
}

// The whole level in its order by name, size or date, its rows read in id order and then put in
// place: read in the order of the name index, each row of a long folder was a page of its own,
// read again once the reader's cache had let it go. Nothing where the folder's ids are too
// scattered to be placed by a set of them.
Result<std::optional<std::vector<FileEntry>>> whole_level_in_id_order(Connection& conn,
                                                                      const Level& level) {
  using Found = std::optional<std::vector<FileEntry>>;
  return in_transaction(conn, [&]() -> Result<Found> {
    ASSIGN_OR_RETURN(auto ids, folder_row_ids(conn, level));
    if (ids.empty()) return Found(std::vector<FileEntry>{});
    const std::optional<IdSet> folder = IdSet::of(ids);
    if (!folder) return Found();
    // The place in the name order of each id, by its place in id order.
    std::vector<uint32_t> name_place(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      name_place[folder->place(ids[i])] = static_cast<uint32_t>(i);
    }
    std::vector<FileEntry> rows(ids.size());
    std::vector<bool> read(ids.size());
    RETURN_IF_ERROR(for_each_level_row_by_id(
        conn, level, kFileEntryColumnsF, id_ranges(folder->sorted()),
        [&](const Row& row) -> Status {
          ASSIGN_OR_RETURN(auto entry, file_entry_from_row(row));
          // In one transaction the index and the table hold the same rows.
          if (folder->contains(entry.id)) {
            const uint32_t place = name_place[folder->place(entry.id)];
            rows[place] = std::move(entry);
            read[place] = true;
          }
          return {};
        }));
    // Rows of a case twin's folder, or that fail the level's conditions, leave their places.
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!read[i]) continue;
      if (kept != i) rows[kept] = std::move(rows[i]);
      ++kept;
    }
    rows.resize(kept);
    const FolderQuery& q = level.query;
    const bool ascending = q.direction == models::SortDirection::kAsc;
    if (q.sort == models::SortColumn::kName) {
      if (!ascending) std::reverse(rows.begin(), rows.end());
      return Found(std::move(rows));
    }
    const bool by_size = q.sort == models::SortColumn::kSize;
    const RankedBefore before{ascending};
    std::sort(rows.begin(), rows.end(), [&](const FileEntry& a, const FileEntry& b) {
      return before({by_size ? a.size : a.modified_at, a.id},
                    {by_size ? b.size : b.modified_at, b.id});
    });
    return Found(std::move(rows));
  });
}

// The first `most` of the level's entries, read in NOCASE order, in the views' order.
std::vector<FileEntry> first_by_name(std::vector<FileEntry> entries, size_t most,
                                     models::SortDirection direction) {
  std::vector<NamedRow> rows;
  rows.reserve(entries.size());
  for (const FileEntry& entry : entries) {
    rows.push_back({entry.id, entry.name, name_order_key(entry.name), rows.size()});
  }
  const bool ascending = direction == models::SortDirection::kAsc;
  most = std::min(most, rows.size());
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(most), rows.end(),
                    [ascending](const NamedRow& a, const NamedRow& b) {
                      return before_by_name(a, b, ascending);
                    });
  rows.resize(most);
  std::vector<FileEntry> page;
  page.reserve(rows.size());
  for (const NamedRow& row : rows) page.push_back(std::move(entries[row.index]));
  return page;
}

// Puts the rows in their lists. A full first page ends where the view's rows from it end: the
// subfolders the view places after its last row are left to the whole level, so that they do not
// show at the page's end first and then move to their places among the files the page left out.
void place_rows(FolderContents& contents, const FolderQuery& query, std::vector<FileEntry> rows) {
  using models::SortColumn;
  const bool full_page =
      query.limit && !rows.empty() && rows.size() >= static_cast<size_t>(*query.limit);
  const bool ascending = query.direction == models::SortDirection::kAsc;
  if (full_page && (query.sort == SortColumn::kSize || query.sort == SortColumn::kModifiedAt)) {
    // The views list the folders before the files, and after them when descending.
    if (!ascending) contents.subfolders.clear();
  } else if (full_page && query.sort == SortColumn::kName) {
    const std::string last = name_order_key(rows.back().name);
    std::erase_if(contents.subfolders, [&](const std::string& name) {
      const int order = name_order_key(name).compare(last);
      return ascending ? order > 0 : order < 0;
    });
  }
  // A whole folder's rows stay where they were read: only its bundles, if any, are moved out.
  const auto bundles = std::stable_partition(
      rows.begin(), rows.end(), [](const FileEntry& entry) { return !entry.is_bundle; });
  contents.bundles.assign(std::make_move_iterator(bundles), std::make_move_iterator(rows.end()));
  rows.erase(bundles, rows.end());
  contents.files = std::move(rows);
}

Result<std::vector<std::string>> subfolder_names(Connection& conn, const Level& level) {
  std::vector<std::string> params;
  std::string names_sql;
  if (level.conditions.active) {
    const std::string child = level.match.direct_child("fo.path", params);
    names_sql = fmt::format(
        "SELECT name FROM folders fo WHERE fo.source_id = ? AND {} AND EXISTS (SELECT 1 {} {})",
        child, kFromFiles,
        where({"f.source_id = fo.source_id", level.match.file_below_folder_row()},
              level.conditions));
    append(params, level.conditions.parameters);
  } else if (has_folders_parent_index(conn)) {
    names_sql = fmt::format(
        "SELECT name FROM folders INDEXED BY idx_folders_source_parent_name WHERE source_id = ? "
        "AND {}",
        level.match.parent_is_folder("parent_path", params));
  } else {
    names_sql = fmt::format("SELECT name FROM folders WHERE source_id = ? AND {}",
                            level.match.direct_child("path", params));
  }
  ASSIGN_OR_RETURN(auto names, query_names(conn, names_sql, level.query.source_id, params));
  std::vector<std::string> finished = finish_names(std::move(names), level.query.show_hidden);
  finished.erase(std::unique(finished.begin(), finished.end()), finished.end());
  return finished;
}

Result<FolderContents> read_indexed(Connection& conn, const Level& level) {
  const FolderQuery& q = level.query;
  std::optional<std::vector<FileEntry>> page;
  if (level.page_by_name()) {
    ASSIGN_OR_RETURN(page, first_page_by_name(conn, level));
  } else if (level.page_by_size_or_date() && has_listing_indexes(conn)) {
    ASSIGN_OR_RETURN(page, first_page_by_order(conn, level));
  } else if (!q.limit && q.sort != models::SortColumn::kColorLabel) {
    ASSIGN_OR_RETURN(page, whole_level_in_id_order(conn, level));
  }
  std::vector<FileEntry> rows;
  if (page) {
    rows = std::move(*page);
  } else {
    std::vector<std::string> params;
    const std::string files_sql = fmt::format(
        "SELECT {} FROM files f INDEXED BY idx_files_source_parent_name INNER JOIN sources s ON "
        "f.source_id = s.id {} ORDER BY {}{}",
        kFileEntryColumnsF,
        where({"f.source_id = ?", level.match.parent_is_folder("f.parent_path", params)},
              level.conditions),
        level.order, level.limit());
    append(params, level.conditions.parameters);
    ASSIGN_OR_RETURN(rows, query_files(conn, files_sql, q.source_id, params));
  }
  FolderContents contents;
  ASSIGN_OR_RETURN(contents.subfolders, subfolder_names(conn, level));
  place_rows(contents, q, std::move(rows));
  return contents;
}

Result<FolderContents> read_by_prefix(Connection& conn, const Level& level) {
  const FolderQuery& q = level.query;
  const std::string& prefix = level.match.prefix;
  std::vector<std::string> params;
  const std::string files_sql =
      fmt::format("SELECT {} {} {} ORDER BY {}", kFileEntryColumnsF, kFromFiles,
                  where({"f.source_id = ?", level.match.below("f.path", params)}, level.conditions),
                  level.order);
  append(params, level.conditions.parameters);
  ASSIGN_OR_RETURN(auto rows, query_files(conn, files_sql, q.source_id, params));
  std::set<std::string> names;
  std::vector<FileEntry> direct;
  for (FileEntry& entry : rows) {
    const std::string_view rest = std::string_view(entry.path).substr(prefix.size());
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
      names.emplace(rest.substr(0, slash));
    } else {
      direct.push_back(std::move(entry));
    }
  }
  if (level.page_by_name()) {
    direct = first_by_name(std::move(direct), static_cast<size_t>(*q.limit), q.direction);
  } else if (q.limit && direct.size() > static_cast<size_t>(*q.limit)) {
    direct.resize(static_cast<size_t>(*q.limit));
  }
  if (!level.conditions.active) {
    params.clear();
    const std::string names_sql = fmt::format("SELECT name FROM folders WHERE source_id = ? AND {}",
                                              level.match.direct_child("path", params));
    ASSIGN_OR_RETURN(auto folders, query_names(conn, names_sql, q.source_id, params));
    names.insert(folders.begin(), folders.end());
  }
  FolderContents contents;
  contents.subfolders = finish_names({names.begin(), names.end()}, q.show_hidden);
  place_rows(contents, q, std::move(direct));
  return contents;
}

}  // namespace

void to_json(Json& json, const CloudFolderEntry& entry) {
  json = Json::object();
  json["id"] = entry.id;
  json["name"] = entry.name;
}

void to_json(Json& json, const FolderContents& contents) {
  json = Json::object();
  json["files"] = contents.files;
  json["subfolders"] = contents.subfolders;
  if (contents.cloud_subfolders) json["cloudSubfolders"] = *contents.cloud_subfolders;
  json["bundles"] = contents.bundles;
}

Result<FolderContents> query_folder_contents(const Database& db, FolderQuery query,
                                             const std::optional<models::FilterCriteria>& filters,
                                             const CancelTag& cancel) {
  ASSIGN_OR_RETURN(auto source, get_source(db, query.source_id));
  const bool remote = source && (source)->kind() != models::SourceKind::kLocal;
  if (remote) {
    std::replace(query.folder.begin(), query.folder.end(), '\\', '/');
    if (query.folder.starts_with("/cloud-source/")) query.folder = "/";
  }
  ASSIGN_OR_RETURN(auto conditions, file_conditions(filters, query.show_hidden));
  const bool is_root = query.folder == "/";
  const LevelMatch match{remote, query.folder, is_root ? "/" : query.folder + "/"};
  const Level level{query, conditions, match, build_order_by(query.sort, query.direction, "f")};
  auto read = db.with_cancellable_reader(
      cancel.group, cancel.generation, [&](Connection& conn) -> Result<FolderContents> {
        return has_parent_name_index(conn) ? read_indexed(conn, level)
                                           : read_by_prefix(conn, level);
      });
  if (!read) return std::unexpected(Error(read.error().code(), read_error_to_string(read.error())));
  if (remote) {
    read->cloud_subfolders.emplace();
    for (const std::string& name : read->subfolders) {
      read->cloud_subfolders->push_back(
          {is_root ? "/" + name : fmt::format("{}/{}", query.folder, name), name});
    }
  }
  return std::move(*read);
}

}  // namespace kendrivel::persistence
