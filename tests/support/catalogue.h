// Test helper: a real catalogue file in a temporary folder, with direct SQL on the writer for
// seeding rows and reading back what the code under test stored.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/store.h"
#include "support/temp_dir.h"

namespace kendrivel::testing {

// A read that runs until it is interrupted. It counts `stepping` down from inside its first
// step: SQLite forgets an interrupt that comes before any statement of the connection runs, so
// a test interrupts the read only once it is under way.
Result<int64_t> endless_read(persistence::Connection& connection, std::latch& stepping);

// Records the text of every statement the writer connection runs while it lives.
class StatementTrace {
 public:
  explicit StatementTrace(const persistence::Database& db);
  ~StatementTrace();
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  // The recorded statements that begin with the prefix.
  std::vector<std::string> starting_with(std::string_view prefix) const;

 private:
  static int on_statement(unsigned type, void* self, void* stmt, void* sql);
  const persistence::Database& db_;
  std::vector<std::string> statements_;
};

class TestCatalogue {
 public:
  TestCatalogue();

  const persistence::Database& db() const { return *db_; }
  const TempDir& dir() const { return dir_; }

  // Runs one statement on the writer connection; answers the rows changed (-1 on failure, with
  // the test marked failed).
  template <typename... Args>
  int exec(std::string_view sql, const Args&... args) const {
    auto changed =
        db_->with_writer([&](persistence::Connection& conn) { return conn.execute(sql, args...); });
    EXPECT_TRUE(changed) << sql << ": " << (changed ? "" : changed.error().message());
    return changed ? *changed : -1;
  }

  // The first column of the first row as an integer; nullopt for no row or NULL.
  template <typename... Args>
  std::optional<int64_t> scalar(std::string_view sql, const Args&... args) const {
    auto value = db_->with_writer([&](persistence::Connection& conn) {
      return conn.query_optional(
          sql, [](const persistence::Row& row) { return row.optional_int64(0); }, args...);
    });
    EXPECT_TRUE(value) << sql << ": " << (value ? "" : value.error().message());
    if (!value || !*value) return std::nullopt;
    return **value;
  }

  // Inserts a source row directly; answers its id.
  int64_t add_local_source(std::string_view name, std::string_view path) const;
  int64_t add_remote_source(std::string_view type, std::string_view name,
                            std::string_view account_id) const;
  // Inserts a file row directly (the source's file_count is left alone); answers its id.
  int64_t add_file(int64_t source_id, std::string_view path,
                   std::optional<int64_t> archive_id = std::nullopt,
                   std::optional<std::string> remote_id = std::nullopt) const;

 private:
  TempDir dir_;
  std::optional<persistence::Database> db_;
};

}  // namespace kendrivel::testing
