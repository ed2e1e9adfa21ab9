#include "persistence/db_error.h"

#include <sqlite3.h>

namespace kendrivel::persistence {

DbError DbError::from_connection(sqlite3* db, int result_code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result_code);
  return sqlite(result_code, message != nullptr ? message : sqlite3_errstr(result_code));
}

DbError DbError::sqlite(int result_code, std::string message) {
  return DbError(Kind::kSqlite, result_code, 0, std::move(message));
}

DbError DbError::conversion(std::string description) {
  return DbError(Kind::kConversion, 0, 0, std::move(description));
}

DbError DbError::carried(std::string message) {
  return DbError(Kind::kCarried, 0, 0, std::move(message));
}

bool DbError::is_interrupted() const {
  return kind_ == Kind::kSqlite && primary_code() == SQLITE_INTERRUPT;
}

std::string read_error_to_string(const DbError& error) {
  if (error.is_interrupted()) return "READ_CANCELLED";
  return error.message();
}

}  // namespace kendrivel::persistence
