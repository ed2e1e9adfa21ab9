#include "persistence/filtered_files.h"

#include <fmt/format.h>

#include "persistence/listing_indexes.h"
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

bool runs_indexed(Connection& conn, const SqlStatement& statement) {
  return statement.indexed && has_listing_indexes(conn);
}

// The statement in the form this connection can run fastest; every form gives the same rows.
Result<Statement> prepare_bound(Connection& conn, const SqlStatement& statement, bool indexed) {
  return prepare_text(conn, statement.form(indexed, indexed && statement.indexed_all_connected &&
                                                        all_sources_connected(conn)));
}

Result<Statement> prepare_bound(Connection& conn, const SqlStatement& statement) {
  return prepare_bound(conn, statement, runs_indexed(conn, statement));
}

// The page from the first rows of the name order, when they hold all of it.
Result<std::optional<std::vector<FileEntry>>> page_within_name_prefix(
    Connection& conn, const NameOrderPrefix& prefix) {
  using Page = std::optional<std::vector<FileEntry>>;
  const std::string_view dir = prefix.descending ? "DESC" : "ASC";
  ASSIGN_OR_RETURN(
      auto end,
      conn.query_optional(
          fmt::format("SELECT name FROM files INDEXED BY {} WHERE archive_id IS NULL ORDER "
                      "BY name COLLATE NOCASE {}, id {} LIMIT 1 OFFSET ?1",
                      kNameOrderIndex, dir, dir),
          [](const Row& row) { return row.text(0); }, static_cast<int64_t>(prefix.prefix_rows)));
  // A catalogue this small is answered as fast by the name search.
  if (!end) return Page();
  SqlText within = prefix.sql;
  within.parameters.push_back(std::move(*end));
  ASSIGN_OR_RETURN(auto prepared, prepare_text(conn, within));
  auto mapper = &file_entry_from_row;
  ASSIGN_OR_RETURN(auto rows, Connection::collect_rows(prepared, mapper));
  if (rows.size() < prefix.limit) return Page();
  return Page(std::move(rows));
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
  const bool indexed = runs_indexed(conn, statement);
  if (indexed && statement.name_order_prefix) {
    ASSIGN_OR_RETURN(auto page, page_within_name_prefix(conn, *statement.name_order_prefix));
    if (page) return std::move(*page);
  }
  ASSIGN_OR_RETURN(auto prepared, prepare_bound(conn, statement, indexed));
  auto mapper = &file_entry_from_row;
  return Connection::collect_rows(prepared, mapper);
}

Result<int64_t> run_filtered_count(Connection& conn, const SqlStatement& statement) {
  ASSIGN_OR_RETURN(auto prepared, prepare_bound(conn, statement));
  ASSIGN_OR_RETURN(auto has_row, prepared.step());
  if (!has_row) return std::unexpected(no_row_error());
  return prepared.row().checked_int64(0);
}

Result<std::map<int64_t, int64_t>> run_filtered_counts_by_source(Connection& conn,
                                                                 const SqlStatement& statement) {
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
