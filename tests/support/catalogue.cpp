/*
 * Seeds and observes a real SQLite catalogue for tests. TestCatalogue opens a database file in its
 * temporary folder and inserts rows through exec and scalar, which both use the writer connection.
 * StatementTrace hooks that same writer to collect the SQL it runs, and endless_read supplies a
 * query for tests of interruption.
 */
#include "support/catalogue.h"

#include <stdexcept>

#include "persistence/paths.h"

namespace kendrivel::testing {

Result<int64_t> endless_read(persistence::Connection& connection, std::latch& stepping) {
  // SQLite takes a plain function pointer, so the lambda captures nothing and gets the latch as
  // user data.
  const auto mark = [](sqlite3_context* context, int, sqlite3_value**) {
    static_cast<std::latch*>(sqlite3_user_data(context))->count_down();
    sqlite3_result_int(context, 1);
  };
  sqlite3_create_function(connection.handle(), "stepping", 0, SQLITE_UTF8, &stepping, mark, nullptr,
                          nullptr);
  // stepping() is in the non-recursive term, so it runs once and counts the latch down by one. The
  // recursive term has no end condition, and COUNT(*) could answer only after the last row.
  auto count = connection.query_row(
      "WITH RECURSIVE c(x) AS (SELECT stepping() UNION ALL SELECT x + 1 FROM c) "
      "SELECT COUNT(*) FROM c",
      persistence::int64_column);
  // A pooled connection outlives the latch.
  sqlite3_create_function(connection.handle(), "stepping", 0, SQLITE_UTF8, nullptr, nullptr,
                          nullptr, nullptr);
  return count;
}

TestCatalogue::TestCatalogue() {
  auto db = persistence::Database::open(dir_.path() / persistence::kDatabaseFileName);
  if (!db) throw std::runtime_error(db.error().message());
  db_.emplace(std::move(*db));
}

StatementTrace::StatementTrace(const persistence::Database& db) : db_(db) {
  (void)db_.with_writer([this](persistence::Connection& conn) -> Status {
    // SQLite keeps one trace callback per connection, so a second trace on the same database
    // replaces the first. It holds a pointer to this object until the destructor removes it.
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_PROFILE, &StatementTrace::on_statement, this);
    return {};
  });
}

StatementTrace::~StatementTrace() {
  (void)db_.with_writer([](persistence::Connection& conn) -> Status {
    sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
    return {};
  });
}

// Called once per finished run of a statement (the runs of trigger and cascade programs inside
// it are not reported on their own).
int StatementTrace::on_statement(unsigned, void* self, void* stmt, void*) {
  // This is the text as prepared, with placeholders such as ?1 and not the bound values. It is
  // copied because it belongs to the statement.
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (text != nullptr) static_cast<StatementTrace*>(self)->statements_.emplace_back(text);
  return 0;
}

std::vector<std::string> StatementTrace::starting_with(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& sql : statements_) {
    if (std::string_view(sql).starts_with(prefix)) found.push_back(sql);
  }
  return found;
}

int64_t TestCatalogue::add_local_source(std::string_view name, std::string_view path) const {
  exec("INSERT INTO sources (type, name, path, created_at) VALUES ('local', ?1, ?2, 0)", name,
       path);
  // The highest id is the new row's as long as nothing else inserts a source between the two
  // calls.
  return *scalar("SELECT max(id) FROM sources");
}

int64_t TestCatalogue::add_remote_source(std::string_view type, std::string_view name,
                                         std::string_view account_id) const {
  exec(
      "INSERT INTO sources (type, name, path, provider, account_id, created_at) "
      "VALUES (?1, ?2, '/', ?3, ?4, 0)",
      type, name, type == "cloud" ? "onedrive" : "webdav", account_id);
  // The type alone picks the provider: "cloud" means onedrive and anything else webdav, so a
  // Dropbox source needs its own INSERT.
  return *scalar("SELECT max(id) FROM sources");
}

int64_t TestCatalogue::add_file(int64_t source_id, std::string_view path,
                                std::optional<int64_t> archive_id,
                                std::optional<std::string> remote_id) const {
  // "/Docs/a.txt" gives the name "a.txt"; a path without a slash is its own name.
  const size_t slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  exec(
      "INSERT INTO files (source_id, name, extension, path, size, modified_at, archive_id, "
      "remote_id, parent_path) VALUES (?1, ?2, ?3, ?4, 10, 100, ?5, ?6, ?7)",
      source_id, name, persistence::extension_of(name), path, archive_id, remote_id,
      persistence::parent_path_of(path));
  return *scalar("SELECT max(id) FROM files");
}

}  // namespace kendrivel::testing
