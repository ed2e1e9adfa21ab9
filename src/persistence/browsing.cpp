#include "persistence/browsing.h"

#include <algorithm>

#include <fmt/format.h>

#include "persistence/deferred.h"
#include "persistence/filter_query.h"
#include "persistence/listing_indexes.h"
#include "persistence/page_checkpoints.h"
#include "persistence/paths.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

using models::SortColumn;
using models::SortDirection;

template <typename T>
Result<T> as_read_result(Result<T> result) {
  if (!result)
    return std::unexpected(Error(result.error().code(), read_error_to_string(result.error())));
  return std::move(*result);
}

template <typename Fn>
auto cancellable_read(const Database& db, const CancelTag& cancel, Fn&& fn) {
  return as_read_result(db.with_cancellable_reader(cancel.group, cancel.generation, fn));
}

// Hidden files are left out by a condition of their own, so that each text is planned for what
// it selects.
std::string_view source_files_condition(bool show_hidden) {
  return show_hidden ? "source_id = ?1 AND archive_id IS NULL"
                     : "source_id = ?1 AND archive_id IS NULL AND is_hidden = 0";
}

Result<FolderSize> folder_size_row(Statement& stmt) {
  ASSIGN_OR_RETURN(auto has_row, stmt.step());
  if (!has_row) return FolderSize{};
  const Row row = stmt.row();
  FolderSize size{row.int64(0), row.int64(1)};
  stmt.reset();
  return size;
}

// A local folder's subtree is the byte range of its paths on the (source, path) index.
constexpr const char* kLocalFolderSize =
    "SELECT COALESCE(SUM(size), 0), COUNT(*) FROM files WHERE source_id = ?1 AND archive_id IS "
    "NULL AND path >= ?2 AND path < ?3";
constexpr const char* kRemoteFolderSizeIndexed =
    "SELECT COALESCE(SUM(size), 0), COUNT(*) FROM ( SELECT size FROM files INDEXED BY "
    "idx_files_source_parent_name WHERE source_id = ?1 AND archive_id IS NULL AND parent_path = "
    "?2 COLLATE NOCASE UNION ALL SELECT size FROM files INDEXED BY idx_files_source_parent_name "
    "WHERE source_id = ?1 AND archive_id IS NULL AND parent_path > ?3 COLLATE NOCASE AND "
    "parent_path < ?4 COLLATE NOCASE )";
constexpr const char* kRemoteFolderSizeByPattern =
    "SELECT COALESCE(SUM(size), 0), COUNT(*) FROM files WHERE source_id = ?1 AND archive_id IS "
    "NULL AND path LIKE ?2 ESCAPE '\\'";

}  // namespace

void to_json(Json& json, const FolderSize& size) {
  json = Json::object();
  json["totalSize"] = size.total_size;
  json["fileCount"] = size.file_count;
}

Result<bool> is_remote_source(Connection& conn, int64_t source_id) {
  ASSIGN_OR_RETURN(auto type, conn.query_optional("SELECT type FROM sources WHERE id = ?1",
                                                  text_column, source_id));
  return type && *type != "local";
}

namespace {

// The covering index of the page's order, which gives its rows in order and skips an offset
// over index entries alone; none for the label order.
std::string_view order_index(SortColumn column) {
  switch (column) {
    case SortColumn::kName:
      return " INDEXED BY idx_files_source_name_listing";
    case SortColumn::kSize:
      return " INDEXED BY idx_files_source_size_listing";
    case SortColumn::kModifiedAt:
      return " INDEXED BY idx_files_source_modified_listing";
    case SortColumn::kColorLabel:
      break;
  }
  return "";
}

// The label order is the labelled files by their label, then the unlabelled ones by name. With
// the order indexes the two parts are read apart: the labelled files are few and sorted as they
// are, and the unlabelled ones come in name order from the name index, skipping what the page's
// offset leaves of them. The rows are those of the one statement. The labelled files are found
// by their ids (NOT INDEXED keeps the planner from walking the source's rows instead).
constexpr std::string_view kLabelledFile =
    "files.id IN (SELECT fcl.file_id FROM file_color_labels fcl JOIN color_labels cl ON cl.id = "
    "fcl.color_label_id)";

Result<std::vector<FileEntry>> read_label_order_page(Connection& conn, const FilesPageQuery& query,
                                                     int64_t limit, int64_t offset) {
  const std::string_view condition = source_files_condition(query.show_hidden);
  ASSIGN_OR_RETURN(
      auto labelled,
      conn.query_row(fmt::format("SELECT COUNT(*) FROM files NOT INDEXED WHERE {} AND {}",
                                 condition, kLabelledFile),
                     int64_column, query.source_id));
  std::vector<FileEntry> rows;
  if (offset < labelled) {
    ASSIGN_OR_RETURN(
        rows,
        conn.query_rows(fmt::format("SELECT {} FROM files NOT INDEXED WHERE {} AND {} ORDER BY {} "
                                    "LIMIT ?2 OFFSET ?3",
                                    kFileEntryColumns, condition, kLabelledFile,
                                    build_order_by(query.sort, query.direction, "")),
                        file_entry_from_row, query.source_id, limit, offset));
  }
  const auto remaining = limit - static_cast<int64_t>(rows.size());
  if (remaining <= 0) return rows;
  const KeysetListing unlabelled_files{
      fmt::format("FROM files INDEXED BY idx_files_source_name_listing WHERE {} AND NOT {}",
                  condition, kLabelledFile),
      "name COLLATE NOCASE", build_order_by(SortColumn::kName, SortDirection::kAsc, ""), false,
      query.source_id};
  ASSIGN_OR_RETURN(auto unlabelled,
                   listing_page_checkpoints().read_page(conn, unlabelled_files, remaining,
                                                        std::max<int64_t>(0, offset - labelled)));
  rows.insert(rows.end(), std::make_move_iterator(unlabelled.begin()),
              std::make_move_iterator(unlabelled.end()));
  return rows;
}

// The listing of the source's files in the page's order through the order's covering index.
KeysetListing ordered_files(const FilesPageQuery& query) {
  std::string_view column = "name COLLATE NOCASE";
  if (query.sort == SortColumn::kSize) column = "size";
  if (query.sort == SortColumn::kModifiedAt) column = "modified_at";
  return KeysetListing{fmt::format("FROM files{} WHERE {}", order_index(query.sort),
                                   source_files_condition(query.show_hidden)),
                       std::string(column), build_order_by(query.sort, query.direction, ""),
                       query.direction == SortDirection::kDesc, query.source_id};
}

// A page of the source's name order from the figures kept while its first index runs: from the
// last mark at or before the page's first row, so that it steps over fewer rows than two marks
// apart. A descending page is the same rows of the ascending order, read backwards.
Result<std::vector<FileEntry>> read_kept_name_page(Connection& conn, const FilesPageQuery& query,
                                                   const AppendedRows::Figures& figures,
                                                   int64_t limit, int64_t offset) {
  const int64_t listed = query.show_hidden ? figures.listed : figures.visible;
  if (limit == 0 || offset >= listed) return std::vector<FileEntry>();
  const int64_t count = std::min(limit, listed - offset);
  const bool descending = query.direction == SortDirection::kDesc;
  const int64_t first = descending ? listed - offset - count : offset;
  FilesPageQuery ascending = query;
  ascending.direction = SortDirection::kAsc;
  const KeysetListing listing = ordered_files(ascending);

  const auto place = [&](const AppendedRows::Mark& mark) {
    return query.show_hidden ? mark.listed_before : mark.visible_before;
  };
  const std::vector<AppendedRows::Mark>& marks = *figures.marks;
  const auto after = std::upper_bound(
      marks.begin(), marks.end(), first,
      [&](int64_t wanted, const AppendedRows::Mark& mark) { return wanted < place(mark); });
  std::vector<FileEntry> rows;
  if (after == marks.begin()) {
    ASSIGN_OR_RETURN(rows, conn.query_rows(fmt::format("SELECT {} {} ORDER BY {} LIMIT ?2 OFFSET ?3",
                                                       kFileEntryColumns, listing.from_where,
                                                       listing.order_by),
                                           file_entry_from_row, listing.source_id, count, first));
  } else {
    const AppendedRows::Mark& mark = *std::prev(after);
    ASSIGN_OR_RETURN(rows, read_page_from_key(conn, listing, ListingKey{mark.name, mark.id},
                                              first - place(mark), count));
  }
  if (descending) std::reverse(rows.begin(), rows.end());
  return rows;
}

}  // namespace

Result<std::vector<FileEntry>> read_files_page(const Database& db, const FilesPageQuery& query,
                                               const CancelTag& cancel) {
  // Beyond the signed range every page is past the end.
  const auto bounded = [](uint64_t n) {
    return static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX));
  };
  return cancellable_read(db, cancel, [&](Connection& conn) -> Result<std::vector<FileEntry>> {
    // One view for the figures and the page.
    std::optional<Transaction> view;
    if (query.sort == SortColumn::kName && db.appended_rows().keeps(query.source_id)) {
      ASSIGN_OR_RETURN(auto begun, Transaction::begin(conn));
      view.emplace(std::move(begun));
      ASSIGN_OR_RETURN(auto figures, db.appended_rows().figures_in_view(conn, query.source_id));
      if (figures) {
        return read_kept_name_page(conn, query, *figures, bounded(query.limit),
                                   bounded(query.offset));
      }
    }
    const bool indexed = has_listing_indexes(conn);
    if (indexed && query.sort == SortColumn::kColorLabel) {
      return read_label_order_page(conn, query, bounded(query.limit), bounded(query.offset));
    }
    if (indexed) {
      return listing_page_checkpoints().read_page(conn, ordered_files(query), bounded(query.limit),
                                                  bounded(query.offset));
    }
    // While a first index runs only the name order is kept (has_source_name_order). In any
    // other order every row of the source is sorted: the sort carries the ids alone of the rows
    // up to the page's end, and the page's columns are read for its own rows (a page far down
    // kept every column of every row before it in the sort, seconds at a million files).
    const bool name_order =
        query.sort == SortColumn::kName && has_source_name_order(conn);
    const std::string order = build_order_by(query.sort, query.direction, "");
    const std::string sql = fmt::format(
        "SELECT {} FROM files WHERE id IN (SELECT id FROM files{} WHERE {} ORDER BY {} LIMIT ?2 "
        "OFFSET ?3) ORDER BY {}",
        kFileEntryColumns, name_order ? order_index(query.sort) : "",
        source_files_condition(query.show_hidden), order, order);
    return conn.query_rows(sql, file_entry_from_row, query.source_id, bounded(query.limit),
                           bounded(query.offset));
  });
}

Result<int64_t> count_source_files(const Database& db, int64_t source_id, bool show_hidden,
                                   const CancelTag& cancel) {
  return cancellable_read(db, cancel, [&](Connection& conn) -> Result<int64_t> {
    ASSIGN_OR_RETURN(auto figures, db.appended_rows().figures_in_view(conn, source_id));
    if (figures) return show_hidden ? figures->listed : figures->visible;
    // The name order holds every condition: the count reads its entries alone, where the
    // planner may otherwise take the schema's (source, name) index and look every row up.
    const std::string sql =
        fmt::format("SELECT COUNT(*) FROM files{} WHERE {}",
                    has_source_name_order(conn) ? order_index(SortColumn::kName) : "",
                    source_files_condition(show_hidden));
    return conn.query_row(
        sql, [](const Row& row) { return row.checked_int64(0); }, source_id);
  });
}

Result<std::map<std::string, FolderSize>> read_folder_sizes(const Database& db, int64_t source_id,
                                                            std::span<const std::string> folders,
                                                            const CancelTag& cancel) {
  using Sizes = std::map<std::string, FolderSize>;
  if (folders.empty()) return Sizes();
  return cancellable_read(db, cancel, [&](Connection& conn) -> Result<Sizes> {
    ASSIGN_OR_RETURN(auto remote, is_remote_source(conn, source_id));
    const bool indexed = remote && has_parent_name_index(conn);
    ASSIGN_OR_RETURN(auto stmt, conn.prepare(!remote   ? kLocalFolderSize
                                             : indexed ? kRemoteFolderSizeIndexed
                                                       : kRemoteFolderSizeByPattern));
    Sizes sizes;
    for (const std::string& folder : folders) {
      const DescendantRange below = descendant_range(folder);
      RETURN_IF_ERROR(!remote   ? stmt.bind_all(source_id, below.first, below.end)
                      : indexed ? stmt.bind_all(source_id, folder, below.first, below.end)
                                : stmt.bind_all(source_id, escape_like(folder) + "/%"));
      ASSIGN_OR_RETURN(auto size, folder_size_row(stmt));
      sizes.insert_or_assign(folder, size);
    }
    return sizes;
  });
}

Result<std::vector<std::string>> load_extension_list(const Database& db) {
  return as_read_result(select_extensions(db));
}

}  // namespace kendrivel::persistence
