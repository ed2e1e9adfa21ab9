// RAII wrappers over SQLite: a connection, a prepared statement, a row view for mappers and a
// transaction guard. Every failure is an Error with SQLite's result code mapped (db_error.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "persistence/db_error.h"
#include "util/expected_macros.h"

namespace kendrivel::persistence {

// Read-write, created when missing, "file:" URIs accepted, no SQLite mutex (0x00008046).
inline constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// One result row of a stepping statement, handed to row mappers.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const { return sqlite3_column_count(stmt_); }
  int type(int column) const { return sqlite3_column_type(stmt_, column); }
  bool is_null(int column) const { return type(column) == SQLITE_NULL; }

  int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  bool boolean(int column) const { return int64(column) != 0; }
  std::string text(int column) const;
  // The stored text in place, valid until the statement steps or resets; empty for NULL.
  std::string_view text_view(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<int64_t> optional_int64(int column) const;

  // Typed reads that fail with a conversion error when the stored type differs.
  Result<std::string> checked_text(int column) const;
  Result<int64_t> checked_int64(int column) const;
  // As above, with NULL read as nullopt.
  Result<std::optional<std::string>> checked_optional_text(int column) const;
  Result<std::optional<int64_t>> checked_optional_int64(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept { *this = std::move(other); }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds parameters ?1, ?2, ... in order, after clearing earlier bindings and resetting.
  template <typename... Args>
  Status bind_all(const Args&... args) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    int index = 1;
    Status status;
    ((status = status ? bind(index++, args) : status), ...);
    return status;
  }

  Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, int64_t value);
  Status bind(int index, uint64_t value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, long long value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::nullopt_t);
  template <typename T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows; then resets so the statement can run again.
  Status run();
  void reset() { sqlite3_reset(stmt_); }

  Row row() const { return Row(stmt_); }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// Calls a mapper that returns T or Result<T>; the answer is always Result<T>.
template <typename Mapper>
auto map_row(Mapper& mapper, const Row& row) {
  using Out = std::invoke_result_t<Mapper&, const Row&>;
  if constexpr (IsResult<Out>::value) {
    return mapper(row);
  } else {
    return Result<Out>(mapper(row));
  }
}
template <typename Mapper>
using MappedType =
    typename decltype(map_row(std::declval<Mapper&>(), std::declval<const Row&>()))::value_type;
}  // namespace detail

class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& path, int flags = kOpenFlags);

  Connection() = default;
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }

  // The bytes the connection's page cache holds now.
  int64_t cache_used_bytes() const {
    int used = 0;
    int highest = 0;
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
  }

  // The rows inserted, updated or deleted on this connection since it opened, by every statement
  // and trigger and by virtual tables' own writes.
  int64_t total_changes() const { return sqlite3_total_changes64(db_); }

  // Frees the cached pages that no statement or transaction holds; they are read again when
  // next needed. The cache's configured size stays.
  void release_cache_memory() { sqlite3_db_release_memory(db_); }

  // Maps the file afresh, so that the pages read through the old mapping stop counting as this
  // process's resident memory; they are mapped again as reads touch them. The mapping's configured
  // size stays. Does nothing while a statement holds a mapped page.
  void release_mapped_pages();

  // Runs a batch of statements separated by ";" (no parameters, rows ignored).
  Status execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Runs one statement with parameters; answers the number of rows it changed.
  template <typename... Args>
  Result<int> execute(std::string_view sql, const Args&... args) {
    ASSIGN_OR_RETURN(auto stmt, prepare(sql));
    RETURN_IF_ERROR(stmt.bind_all(args...));
    RETURN_IF_ERROR(stmt.run());
    return changes();
  }

  // The first row mapped, or nullopt when there is none.
  template <typename Mapper, typename... Args>
  Result<std::optional<detail::MappedType<Mapper>>> query_optional(std::string_view sql,
                                                                   Mapper mapper,
                                                                   const Args&... args) {
    using T = detail::MappedType<Mapper>;
    ASSIGN_OR_RETURN(auto stmt, prepare(sql));
    RETURN_IF_ERROR(stmt.bind_all(args...));
    ASSIGN_OR_RETURN(auto has_row, stmt.step());
    if (!has_row) return std::optional<T>();
    ASSIGN_OR_RETURN(auto value, detail::map_row(mapper, stmt.row()));
    return std::optional<T>(std::move(value));
  }

  // The first row mapped; a missing row is the no-row error.
  template <typename Mapper, typename... Args>
  Result<detail::MappedType<Mapper>> query_row(std::string_view sql, Mapper mapper,
                                               const Args&... args) {
    ASSIGN_OR_RETURN(auto row, query_optional(sql, std::move(mapper), args...));
    if (!row) return std::unexpected(no_row_error());
    return std::move(*row);
  }

  // Every row mapped, in the order SQLite returns them; the first failure fails the whole call.
  template <typename Mapper, typename... Args>
  Result<std::vector<detail::MappedType<Mapper>>> query_rows(std::string_view sql, Mapper mapper,
                                                             const Args&... args) {
    ASSIGN_OR_RETURN(auto stmt, prepare(sql));
    RETURN_IF_ERROR(stmt.bind_all(args...));
    return collect_rows(stmt, mapper);
  }

  template <typename Mapper>
  static Result<std::vector<detail::MappedType<Mapper>>> collect_rows(Statement& stmt,
                                                                      Mapper& mapper) {
    std::vector<detail::MappedType<Mapper>> rows;
    for (;;) {
      ASSIGN_OR_RETURN(auto has_row, stmt.step());
      if (!has_row) return rows;
      ASSIGN_OR_RETURN(auto value, detail::map_row(mapper, stmt.row()));
      rows.push_back(std::move(value));
    }
  }

  int changes() const { return sqlite3_changes(db_); }
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  // Makes the statement running on this connection stop with SQLITE_INTERRUPT; any thread.
  void interrupt() const { sqlite3_interrupt(db_); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Row mappers for the common one-column reads.
inline int64_t int64_column(const Row& row) { return row.int64(0); }
inline std::string text_column(const Row& row) { return row.text(0); }

// "BEGIN DEFERRED" on construction; rolled back when it ends without commit().
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// Runs body inside one transaction: committed on success, rolled back at the first failure.
template <typename Body>
auto in_transaction(Connection& conn, Body&& body) -> decltype(body()) {
  ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  auto result = body();
  if (!result) return result;
  RETURN_IF_ERROR(tx.commit());
  return result;
}

// Escapes "\", "%" and "_" with "\" for a LIKE pattern used with ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace kendrivel::persistence
