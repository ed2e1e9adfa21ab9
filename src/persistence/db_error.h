// The error value of every catalogue operation.
#pragma once

#include <expected>
#include <string>

#include "util/result.h"

struct sqlite3;

namespace kendrivel::persistence {

class DbError {
 public:
  enum class Kind {
    kSqlite,      // a SQLite failure (an interrupted read is one with SQLITE_INTERRUPT)
    kNoRow,       // a statement that had to return exactly one row returned none
    kConversion,  // a column could not be read as the type asked for
    kCarried,     // the message of an error raised by the caller's own code
  };

  // The last failure on a connection, with its result codes and SQLite's message.
  static DbError from_connection(sqlite3* db, int result_code);
  static DbError sqlite(int result_code, std::string message);
  static DbError no_row() { return DbError(Kind::kNoRow, 0, 0, "Query returned no rows"); }
  static DbError conversion(std::string description);
  static DbError carried(std::string message);
  static DbError carried(const Error& error) { return carried(error.message()); }

  Kind kind() const { return kind_; }
  int primary_code() const { return code_ & 0xff; }
  int extended_code() const { return code_; }
  bool is_interrupted() const;
  bool is_no_row() const { return kind_ == Kind::kNoRow; }

  // The display text of the error.
  const std::string& message() const { return message_; }
  Error to_error() const { return Error(message_); }

 private:
  DbError(Kind kind, int code, int, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  Kind kind_;
  int code_;
  std::string message_;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

using DbStatus = DbResult<void>;

inline std::string db_error_to_string(DbError error) { return error.message(); }

// The text a browsing read answers with: "READ_CANCELLED" for an interrupted read, otherwise
// the error's display text.
std::string read_error_to_string(const DbError& error);

// Turns a DbResult into a Result carrying the error's display text.
template <typename T>
Result<T> to_result(DbResult<T> result) {
  if (!result) return std::unexpected(result.error().to_error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace kendrivel::persistence
