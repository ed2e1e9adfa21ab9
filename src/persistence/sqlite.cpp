/*
 * Carries calls to SQLite's C interface and turns its result codes into returned values or errors.
 * A connection is opened first, compiles SQL into statements, and a statement is bound, stepped
 * and read through a row view of its current result. Connections and statements each own one raw
 * handle, released on destruction and handed over by moves that leave null behind. A transaction
 * guard only borrows its connection, which must therefore outlive it and stay where it is.
 */
#include "persistence/sqlite.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "util/expected_macros.h"

namespace kendrivel::persistence {

namespace {

// SQLite counts the memory it holds under one mutex of the whole process, taken by every
// allocation and release of every connection: with the window's reads beside a first index,
// the writer blocked on it about a thousand times a second, a tenth of its time. Nothing here
// reads those counts or sets a soft heap limit (which needs them), so they are turned off, once,
// before the first connection starts SQLite.
void stop_memory_statistics_once() {
  // The static's initialiser runs once even when several threads open connections together. SQLite
  // refuses this setting after it has started, so a refusal is logged and remembered, not retried.
  [[maybe_unused]] static const bool stopped = [] {
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK) return true;
    spdlog::warn("SQLite keeps its memory statistics: it was started before the catalogue");
    return false;
  }();
}

}  // namespace

std::string Row::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  // The length is asked for after the text call, so it counts the bytes of the converted UTF-8
  // text, and a zero byte inside the value does not cut it short.
  return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Row::text_view(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Row::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<int64_t> Row::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

namespace {
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}
}  // namespace

// The type is tested before the text is fetched, because fetching may convert the value. A stored
// integer 5 fails here, while text() would answer "5".
Result<std::string> Row::checked_text(int column) const {
  if (type(column) != SQLITE_TEXT) {
    return std::unexpected(Error(fmt::format("Invalid column type {} at index: {}, expected TEXT",
                                             type_name(type(column)), column)));
  }
  return text(column);
}

Result<int64_t> Row::checked_int64(int column) const {
  if (type(column) != SQLITE_INTEGER) {
    return std::unexpected(Error(fmt::format(
        "Invalid column type {} at index: {}, expected INTEGER", type_name(type(column)), column)));
  }
  return int64(column);
}

Result<std::optional<std::string>> Row::checked_optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  ASSIGN_OR_RETURN(auto value, checked_text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::optional<int64_t>> Row::checked_optional_int64(int column) const {
  if (is_null(column)) return std::optional<int64_t>();
  ASSIGN_OR_RETURN(auto value, checked_int64(column));
  return std::optional<int64_t>(value);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizing null does nothing, so the move constructor can assign into a fresh, empty object.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {
Status check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(connection_error(db, rc));
}
}  // namespace

Status Statement::bind(int index, int64_t value) {
  return check(db_, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) {
  return check(db_, sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end before the
  // statement runs.
  return check(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

Status Statement::bind(int index, std::nullopt_t) {
  return check(db_, sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is taken before the reset, while the connection still describes the failed step.
  auto error = connection_error(db_, sqlite3_extended_errcode(db_));
  sqlite3_reset(stmt_);
  return std::unexpected(error);
}

Status Statement::run() {
  for (;;) {
    ASSIGN_OR_RETURN(auto has_row, step());
    if (!has_row) break;
  }
  sqlite3_reset(stmt_);
  return {};
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  stop_memory_statistics_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle, which holds the message and needs closing, so the
    // error is built first.
    auto error = connection_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(error);
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// With statements still unfinalized, the v2 close defers the real close until the last of them is
// gone.
Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::release_mapped_pages() {
  // A mapping's limit changed while pages are mapped unmaps them; set back, it maps on next use.
  sqlite3_int64 limit = 0;
  // The call swaps values: it sets the limit to 0 and writes the former one into limit, which the
  // second call then restores.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_MMAP_SIZE, &limit) != SQLITE_OK) return;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_MMAP_SIZE, &limit);
}

Status Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(sqlite_error(sqlite3_extended_errcode(db_), detail));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length allows unterminated text. Only the first statement in it is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection_error(db_, rc));
  return Statement(db_, stmt);
}

Result<Transaction> Transaction::begin(Connection& conn) {
  RETURN_IF_ERROR(conn.execute_batch("BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)conn_->execute_batch("ROLLBACK");
}

Status Transaction::commit() {
  auto committed = conn_->execute_batch("COMMIT");
  // Clearing the pointer disarms the destructor's rollback. After a failed commit it stays set, so
  // the transaction is still rolled back; after a successful one, commit must not be called again.
  if (committed) conn_ = nullptr;
  return committed;
}

std::string escape_like(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // The escape character is itself escaped, so 50%_a becomes 50\%\_a and matches only literally.
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace kendrivel::persistence
