/*
 * Turns SQLite result codes into the catalogue's error values; the connection variant adds the
 * message and hands both on to the shared mapping.
 */
#include "persistence/db_error.h"

#include <sqlite3.h>

namespace kendrivel::persistence {

ErrorCode error_code_of_sqlite(int result_code) {
  // Extended codes keep the primary code in their low byte: SQLITE_CONSTRAINT_UNIQUE, 2067, masks
  // to 19, SQLITE_CONSTRAINT.
  switch (result_code & 0xff) {
    case SQLITE_INTERRUPT:
      return ErrorCode::kCancelled;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::kUnavailable;
    case SQLITE_CONSTRAINT:
      // The unmasked code is compared here, since the mask drops the kind of constraint; a bare
      // SQLITE_CONSTRAINT becomes a failed precondition.
      return result_code == SQLITE_CONSTRAINT_UNIQUE || result_code == SQLITE_CONSTRAINT_PRIMARYKEY
                 ? ErrorCode::kAlreadyExists
                 : ErrorCode::kFailedPrecondition;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return ErrorCode::kPermissionDenied;
    default:
      return ErrorCode::kInternal;
  }
}

Error sqlite_error(int result_code, std::string message) {
  return Error(error_code_of_sqlite(result_code), std::move(message));
}

Error connection_error(sqlite3* db, int result_code) {
  // Without a handle there is no stored message, so the text comes from the code alone.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result_code);
  return sqlite_error(result_code, message != nullptr ? message : sqlite3_errstr(result_code));
}

Error no_row_error() { return Error(ErrorCode::kNotFound, "Query returned no rows"); }

std::string read_error_to_string(const Error& error) {
  if (error.code() == ErrorCode::kCancelled) return "READ_CANCELLED";
  return error.message();
}

}  // namespace kendrivel::persistence
