// SQLite's result codes as error codes, through the mapping and through real statements.
#include "persistence/db_error.h"

#include <gtest/gtest.h>

#include "persistence/sqlite.h"

namespace kendrivel::persistence {
namespace {

// Checks a row twice, through the bare mapping and through an Error that sqlite_error builds, so
// the two routes cannot drift apart.
TEST(DbErrorTest, ResultCodesMapToErrorCodes) {
  struct Case {
    int result_code;
    ErrorCode code;
  };
  // An extended result code keeps its primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is
  // 2067 (19 + 8 * 256) and SQLITE_CONSTRAINT_CHECK is 275 (19 + 256). Masked down, both would be
  // 19, yet they expect different error codes, so the constraint rows need the full number.
  const Case cases[] = {
      {SQLITE_INTERRUPT, ErrorCode::kCancelled},
      {SQLITE_BUSY, ErrorCode::kUnavailable},
      {SQLITE_BUSY_SNAPSHOT, ErrorCode::kUnavailable},
      {SQLITE_LOCKED, ErrorCode::kUnavailable},
      {SQLITE_LOCKED_SHAREDCACHE, ErrorCode::kUnavailable},
      {SQLITE_CONSTRAINT_UNIQUE, ErrorCode::kAlreadyExists},
      {SQLITE_CONSTRAINT_PRIMARYKEY, ErrorCode::kAlreadyExists},
      {SQLITE_CONSTRAINT_CHECK, ErrorCode::kFailedPrecondition},
      {SQLITE_CONSTRAINT_FOREIGNKEY, ErrorCode::kFailedPrecondition},
      {SQLITE_CONSTRAINT_NOTNULL, ErrorCode::kFailedPrecondition},
      {SQLITE_CONSTRAINT, ErrorCode::kFailedPrecondition},
      {SQLITE_READONLY, ErrorCode::kPermissionDenied},
      {SQLITE_READONLY_DBMOVED, ErrorCode::kPermissionDenied},
      {SQLITE_PERM, ErrorCode::kPermissionDenied},
      {SQLITE_ERROR, ErrorCode::kInternal},
      {SQLITE_IOERR_WRITE, ErrorCode::kInternal},
      {SQLITE_CORRUPT, ErrorCode::kInternal},
      {SQLITE_FULL, ErrorCode::kInternal},
      {SQLITE_CANTOPEN, ErrorCode::kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqlite3_errstr(c.result_code));
    EXPECT_EQ(error_code_of_sqlite(c.result_code), c.code);
    // Adding context may only lengthen the text, as outer text, colon, cause; the code must
    // survive it.
    const Error error = sqlite_error(c.result_code, "cause").context("Failed to save");
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), "Failed to save: cause");
  }
}

TEST(DbErrorTest, StatementsFailWithTheCodeOfWhatHappened) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, size INTEGER CHECK (size >= 0))"));
  // The one stored row that the duplicates below collide with. A refused insert stores nothing, so
  // the cases don't affect one another.
  ASSERT_TRUE(conn->execute("INSERT INTO t (id, name, size) VALUES (1, 'a', 1)"));
  struct Case {
    const char* sql;
    ErrorCode code;
    const char* message;
  };
  // SQLite words a repeated INTEGER PRIMARY KEY as a UNIQUE failure, so the first two messages
  // differ just in the column.
  const Case cases[] = {
      {"INSERT INTO t (id, name, size) VALUES (2, 'a', 1)", ErrorCode::kAlreadyExists,
       "UNIQUE constraint failed: t.name"},
      {"INSERT INTO t (id, name, size) VALUES (1, 'b', 1)", ErrorCode::kAlreadyExists,
       "UNIQUE constraint failed: t.id"},
      {"INSERT INTO t (id, name, size) VALUES (3, 'c', -1)", ErrorCode::kFailedPrecondition,
       "CHECK constraint failed: size >= 0"},
      {"SELECT missing FROM t", ErrorCode::kInternal, "no such column: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto ran = conn->execute(c.sql);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code(), c.code);
    EXPECT_EQ(ran.error().message(), c.message);
  }
  // A query without a matching row is no SQLite error, yet query_row must fail with kNotFound.
  // read_error_to_string keeps that message but replaces the text of a cancelled read with a fixed
  // marker.
  auto none = conn->query_row("SELECT id FROM t WHERE id = 9", int64_column);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(read_error_to_string(none.error()), "Query returned no rows");
  EXPECT_EQ(read_error_to_string(sqlite_error(SQLITE_INTERRUPT, "interrupted")), "READ_CANCELLED");
}

}  // namespace
}  // namespace kendrivel::persistence
