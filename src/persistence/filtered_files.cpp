#include "persistence/filtered_files.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <variant>

#include "persistence/listing_indexes.h"
#include "persistence/name_table.h"
#include "persistence/search_text.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {

bool all_sources_connected(Connection& conn) {
  auto disconnected = conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM sources WHERE sync_status = 'disconnected')", int64_column);
  return disconnected.has_value() && *disconnected == 0;
}

// The text prepared, with its parameters bound in order.
Result<Statement> prepare_text(Connection& conn, const SqlText& text) {
  ASSIGN_OR_RETURN(auto prepared, conn.prepare(text.sql));
  int index = 1;
  for (const std::string& parameter : text.parameters) {
    RETURN_IF_ERROR(prepared.bind(index++, parameter));
  }
  return prepared;
}

// A name count reads the names in memory and the files through the name index; one of a folder
// reads the folder's names through the folder index, one of the listing orders.
bool counts_by_name_here(Connection& conn, const SqlStatement& statement) {
  if (!statement.name_count) return false;
  return statement.name_count->folder ? has_listing_indexes(conn) : has_name_lookup(conn);
}

bool runs_indexed(Connection& conn, const SqlStatement& statement) {
  return statement.indexed && has_listing_indexes(conn);
}

// Whether the words of a folder's name search match so many files that the folder is the
// shorter way (SqlStatement::folder_scan); false when the names in memory cannot tell.
Result<bool> folder_is_shorter(Connection& conn, const FolderScan& scan) {
  ASSIGN_OR_RETURN(auto parsed, parse_search_query(scan.search_text));
  const auto* expr = std::get_if<SearchExpr>(&parsed);
  if (!expr) return false;
  ASSIGN_OR_RETURN(auto many, more_matching_files_than(conn, *expr, kMostFilesByName));
  return many.value_or(false);
}

// The statement in the form this connection can run fastest; every form gives the same rows.
Result<Statement> prepare_bound(Connection& conn, const SqlStatement& statement, bool indexed) {
  if (indexed && statement.folder_scan) {
    ASSIGN_OR_RETURN(auto shorter, folder_is_shorter(conn, *statement.folder_scan));
    if (shorter) return prepare_text(conn, statement.folder_scan->sql);
  }
  return prepare_text(conn, statement.form(indexed, indexed && statement.indexed_all_connected &&
                                                        all_sources_connected(conn)));
}

Result<Statement> prepare_bound(Connection& conn, const SqlStatement& statement) {
  return prepare_bound(conn, statement, runs_indexed(conn, statement));
}

// The page read name by name (NameOrderProbe), inside one read transaction so that the names and
// the files are of one state; nullopt when the names in memory cannot decide the search text or
// more than the probe's most names were asked for.
Result<std::optional<std::vector<FileEntry>>> page_by_name(Connection& conn,
                                                           const NameOrderProbe& probe) {
  using Page = std::optional<std::vector<FileEntry>>;
  ASSIGN_OR_RETURN(auto parsed, parse_search_query(probe.search_text));
  const auto* expr = std::get_if<SearchExpr>(&parsed);
  if (!expr) return Page();
  auto read = [&]() -> Result<Page> {
    ASSIGN_OR_RETURN(auto files, prepare_text(conn, probe.sql));
    const int name_parameter = static_cast<int>(probe.sql.parameters.size()) + 1;
    const uint64_t wanted = probe.offset + probe.limit;
    std::vector<FileEntry> rows;
    size_t probed = 0;
    auto mapper = &file_entry_from_row;
    ASSIGN_OR_RETURN(
        auto decided,
        visit_matching_names(conn, *expr, probe.descending,
                             [&](std::string_view name) -> Result<bool> {
                               if (++probed > probe.most_names) return false;
                               files.reset();
                               RETURN_IF_ERROR(files.bind(name_parameter, name));
                               RETURN_IF_ERROR(files.bind(
                                   name_parameter + 1, static_cast<int64_t>(wanted - rows.size())));
                               ASSIGN_OR_RETURN(auto found, Connection::collect_rows(files, mapper));
                               std::move(found.begin(), found.end(), std::back_inserter(rows));
                               return rows.size() < wanted;
                             }));
    if (!decided || probed > probe.most_names) return Page();
    rows.erase(rows.begin(), rows.begin() + static_cast<long>(std::min<uint64_t>(
                                                  probe.offset, rows.size())));
    return Page(std::move(rows));
  };
  // A transaction of the caller's holds one state already.
  if (sqlite3_get_autocommit(conn.handle()) == 0) return read();
  return in_transaction(conn, read);
}

// The sources whose files a name count scope takes: those asked for (every one when none is)
// that exist and are not disconnected, as the statement's join and its test of their state have
// it.
Result<std::set<int64_t>> scope_sources(Connection& conn, const NameCountScope& scope) {
  ASSIGN_OR_RETURN(auto connected,
                   conn.query_rows("SELECT id FROM sources WHERE sync_status IS NULL OR "
                                   "sync_status != 'disconnected'",
                                   int64_column));
  std::set<int64_t> counted(connected.begin(), connected.end());
  if (scope.source_ids.empty()) return counted;
  std::set<int64_t> asked;
  for (int64_t id : scope.source_ids) {
    if (counted.contains(id)) asked.insert(id);
  }
  return asked;
}

// The page of a folder's filter from the folder's names in memory, inside one read transaction so
// that the names and the rows are of one state; nullopt when the names in memory cannot decide.
Result<std::optional<std::vector<FileEntry>>> page_in_folder(Connection& conn,
                                                             const FolderPage& page) {
  using Page = std::optional<std::vector<FileEntry>>;
  ASSIGN_OR_RETURN(auto parsed, parse_search_query(page.scope.search_text));
  const auto* expr = std::get_if<SearchExpr>(&parsed);
  if (!expr) return Page();
  auto read = [&]() -> Result<Page> {
    ASSIGN_OR_RETURN(auto sources, scope_sources(conn, page.scope));
    ASSIGN_OR_RETURN(auto ids,
                     folder_page_ids(conn, *expr,
                                     FolderNameScope{*page.scope.folder, std::move(sources),
                                                     page.scope.show_hidden},
                                     page.descending, page.offset, page.limit));
    if (!ids) return Page();
    ASSIGN_OR_RETURN(auto row, conn.prepare(page.row_by_id));
    std::vector<FileEntry> rows;
    rows.reserve(ids->size());
    auto mapper = &file_entry_from_row;
    for (const int64_t id : *ids) {
      row.reset();
      RETURN_IF_ERROR(row.bind(1, id));
      ASSIGN_OR_RETURN(auto found, Connection::collect_rows(row, mapper));
      std::move(found.begin(), found.end(), std::back_inserter(rows));
    }
    return Page(std::move(rows));
  };
  if (sqlite3_get_autocommit(conn.handle()) == 0) return read();
  return in_transaction(conn, read);
}

// The counts per source of a name count scope from the names in memory (of its folder, when it
// has one), inside one read transaction so that the sources and the names are of one state;
// nullopt when the names in memory cannot decide.
Result<std::optional<std::map<int64_t, int64_t>>> counts_by_name(Connection& conn,
                                                                  const NameCountScope& scope) {
  using Counts = std::optional<std::map<int64_t, int64_t>>;
  ASSIGN_OR_RETURN(auto parsed, parse_search_query(scope.search_text));
  const auto* expr = std::get_if<SearchExpr>(&parsed);
  if (!expr) return Counts();
  auto read = [&]() -> Result<Counts> {
    ASSIGN_OR_RETURN(auto counted, scope_sources(conn, scope));
    if (scope.folder) {
      return folder_counts(conn, *expr,
                           FolderNameScope{*scope.folder, std::move(counted), scope.show_hidden});
    }
    return count_matching_files(conn, *expr, counted, scope.show_hidden);
  };
  if (sqlite3_get_autocommit(conn.handle()) == 0) return read();
  return in_transaction(conn, read);
}

template <typename Run>
auto cancellable_read(const Database& db, const CancelTag& cancel, Run run)
    -> Result<typename decltype(run(std::declval<Connection&>()))::value_type> {
  auto result = db.with_cancellable_reader(cancel.group, cancel.generation, run);
  if (!result) return fail(result.error().code(), read_error_to_string(result.error()));
  return std::move(*result);
}

}  // namespace

Result<std::vector<FileEntry>> run_filtered_files(Connection& conn, const SqlStatement& statement) {
  // A word too short for the trigram index has no indexed form, but is read name by name all
  // the same; a page read name by name needs only the names and the name index.
  const bool listing_indexes =
      (statement.indexed || statement.folder_page) && has_listing_indexes(conn);
  if (listing_indexes && statement.folder_page) {
    ASSIGN_OR_RETURN(auto page, page_in_folder(conn, *statement.folder_page));
    if (page) return std::move(*page);
  }
  if (statement.name_order_probe && (listing_indexes || has_name_lookup(conn))) {
    ASSIGN_OR_RETURN(auto page, page_by_name(conn, *statement.name_order_probe));
    if (page) return std::move(*page);
  }
  ASSIGN_OR_RETURN(auto prepared,
                   prepare_bound(conn, statement, listing_indexes && statement.indexed));
  auto mapper = &file_entry_from_row;
  return Connection::collect_rows(prepared, mapper);
}

Result<int64_t> run_filtered_count(Connection& conn, const SqlStatement& statement) {
  if (counts_by_name_here(conn, statement)) {
    ASSIGN_OR_RETURN(auto counts, counts_by_name(conn, *statement.name_count));
    if (counts) {
      int64_t total = 0;
      for (const auto& [source_id, count] : *counts) total += count;
      return total;
    }
  }
  ASSIGN_OR_RETURN(auto prepared, prepare_bound(conn, statement));
  ASSIGN_OR_RETURN(auto has_row, prepared.step());
  if (!has_row) return std::unexpected(no_row_error());
  return prepared.row().checked_int64(0);
}

Result<std::map<int64_t, int64_t>> run_filtered_counts_by_source(Connection& conn,
                                                                 const SqlStatement& statement) {
  if (counts_by_name_here(conn, statement)) {
    ASSIGN_OR_RETURN(auto counts, counts_by_name(conn, *statement.name_count));
    if (counts) return std::move(*counts);
  }
  ASSIGN_OR_RETURN(auto prepared, prepare_bound(conn, statement));
  std::map<int64_t, int64_t> counts;
  for (;;) {
    ASSIGN_OR_RETURN(auto has_row, prepared.step());
    if (!has_row) return counts;
    ASSIGN_OR_RETURN(auto source_id, prepared.row().checked_int64(0));
    ASSIGN_OR_RETURN(auto count, prepared.row().checked_int64(1));
    counts[source_id] = count;
  }
}

Result<std::vector<FileEntry>> read_filtered_files(const Database& db,
                                                   const SqlStatement& statement,
                                                   const CancelTag& cancel) {
  return cancellable_read(db, cancel,
                          [&](Connection& conn) { return run_filtered_files(conn, statement); });
}

Result<int64_t> read_filtered_count(const Database& db, const SqlStatement& statement,
                                    const CancelTag& cancel) {
  return cancellable_read(db, cancel,
                          [&](Connection& conn) { return run_filtered_count(conn, statement); });
}

Result<std::map<int64_t, int64_t>> read_filtered_counts_by_source(const Database& db,
                                                                  const SqlStatement& statement,
                                                                  const CancelTag& cancel) {
  return cancellable_read(
      db, cancel, [&](Connection& conn) { return run_filtered_counts_by_source(conn, statement); });
}

}  // namespace kendrivel::persistence
