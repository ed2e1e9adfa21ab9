// The errors of catalogue operations: SQLite's result codes mapped to error codes.
#pragma once

#include <string>

#include "util/result.h"

struct sqlite3;

namespace kendrivel::persistence {

// SQLITE_INTERRUPT is cancelled, SQLITE_BUSY and SQLITE_LOCKED unavailable, a UNIQUE or PRIMARY
// KEY constraint already exists and any other constraint a failed precondition, SQLITE_READONLY
// and SQLITE_PERM permission denied; the rest internal. Takes primary or extended codes.
ErrorCode error_code_of_sqlite(int result_code);

// A SQLite failure with its message.
Error sqlite_error(int result_code, std::string message);
// The last failure on a connection, with SQLite's message for it.
Error connection_error(sqlite3* db, int result_code);
// A statement that had to return exactly one row returned none.
Error no_row_error();

// The text a browsing read answers with: "READ_CANCELLED" for a cancelled read, otherwise the
// error's message.
std::string read_error_to_string(const Error& error);

}  // namespace kendrivel::persistence
