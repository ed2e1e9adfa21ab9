/*
 * Loads and stores the session through the Database handle: reads borrow a pooled connection,
 * writes hold the one writer. Tabs travel as whole lists, so a save clears the table and fills it
 * anew in one transaction, while the pane layout is one row with id 1. Row readers turn a value
 * they cannot convert into an error, which ends the load.
 */
#include "persistence/tab_session.h"

#include <limits>

#include <fmt/format.h>

#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// SQLite integers have up to 64 bits, so the range is tested before the cast: 2147483648 in column
// 1 gives an error, where a bare cast would give a negative position.
Result<int32_t> int32_column(const Row& row, int column) {
  ASSIGN_OR_RETURN(auto value, row.checked_int64(column));
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::unexpected(
        Error(fmt::format("Integer {} out of range at index {}", value, column)));
  }
  return static_cast<int32_t>(value);
}

Result<std::optional<int32_t>> optional_int32_column(const Row& row, int column) {
  if (row.is_null(column)) return std::optional<int32_t>();
  ASSIGN_OR_RETURN(auto value, int32_column(row, column));
  return std::optional<int32_t>(value);
}

Result<TabSnapshot> tab_from_row(const Row& row) {
  TabSnapshot tab;
  // Each reader stores into its field or answers the row's first conversion error.
  auto text = [&](int column, std::string& field) -> Status {
    ASSIGN_OR_RETURN(auto value, row.checked_text(column));
    field = std::move(value);
    return {};
  };
  auto optional_text = [&](int column, std::optional<std::string>& field) -> Status {
    ASSIGN_OR_RETURN(auto value, row.checked_optional_text(column));
    field = std::move(value);
    return {};
  };
  ASSIGN_OR_RETURN(auto position, int32_column(row, 1));
  tab.position = position;
  ASSIGN_OR_RETURN(auto location_id, row.checked_int64(3));
  tab.location_id = location_id;
  ASSIGN_OR_RETURN(auto is_active, int32_column(row, 10));
  tab.is_active = is_active != 0;
  ASSIGN_OR_RETURN(auto focus, optional_int32_column(row, 14));
  tab.column_focus_index = focus;
  // The braces run all eleven readers, left to right, before the loop looks at the first status.
  // One bad column does not stop the later readers, but the first failure in this order is
  // answered and the half-filled tab is dropped.
  for (auto status :
       {text(0, tab.id), text(2, tab.location_type), optional_text(4, tab.folder_path),
        text(5, tab.view_mode), text(6, tab.sort_column), text(7, tab.sort_direction),
        optional_text(8, tab.filter_criteria), optional_text(9, tab.navigation_path),
        optional_text(11, tab.pane_id), optional_text(12, tab.column_path),
        optional_text(13, tab.column_selections)}) {
    RETURN_IF_ERROR(status);
  }
  return tab;
}

// The order is a contract: column 0 here is the index 0 that tab_from_row reads and the ?1 that
// write_tabs binds, up to column_focus_index at 14 and ?15. A new column needs a change in all
// three.
constexpr const char* kTabColumns =
    "id, position, location_type, location_id, folder_path, view_mode, sort_column, "
    "sort_direction, filter_criteria, navigation_path, is_active, pane_id, column_path, "
    "column_selections, column_focus_index";

}  // namespace

Result<std::vector<TabSnapshot>> read_tabs(const Database& db) {
  static const std::string sql = fmt::format("SELECT {} FROM tabs ORDER BY position", kTabColumns);
  return db.with_reader([](Connection& conn) { return conn.query_rows(sql, tab_from_row); });
}

Status write_tabs(const Database& db, const std::vector<TabSnapshot>& tabs) {
  static const std::string sql = fmt::format(
      "INSERT INTO tabs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15)",
      kTabColumns);
  return db.with_writer([&](Connection& conn) {
    return in_transaction(conn, [&]() -> Status {
      // With an empty list this is the only statement that touches rows, so the table ends up
      // empty.
      if (auto cleared = conn.execute_batch("DELETE FROM tabs"); !cleared) return cleared;
      ASSIGN_OR_RETURN(auto insert, conn.prepare(sql));
      for (const TabSnapshot& tab : tabs) {
        auto bound = insert.bind_all(tab.id, tab.position, tab.location_type, tab.location_id,
                                     tab.folder_path, tab.view_mode, tab.sort_column,
                                     tab.sort_direction, tab.filter_criteria, tab.navigation_path,
                                     tab.is_active ? 1 : 0, tab.pane_id, tab.column_path,
                                     tab.column_selections, tab.column_focus_index);
        if (!bound) return bound;
        if (auto ran = insert.run(); !ran) return ran;
      }
      return {};
    });
  });
}

Result<std::optional<PaneStateSnapshot>> read_pane_state(const Database& db) {
  return db.with_reader([](Connection& conn) {
    return conn.query_optional(
        "SELECT split_enabled, active_pane, divider_position FROM pane_state WHERE id = 1",
        [](const Row& row) -> Result<PaneStateSnapshot> {
          ASSIGN_OR_RETURN(auto split, int32_column(row, 0));
          ASSIGN_OR_RETURN(auto active, row.checked_text(1));
          // SQLite reads NULL or non-numeric text as 0.0 when asked for a double, so the type is
          // tested first. A whole number such as 50 held as INTEGER still passes and becomes 50.0.
          const int type = row.type(2);
          if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
            return std::unexpected(Error("Invalid column type at index: 2, expected REAL"));
          }
          return PaneStateSnapshot{split != 0, std::move(active), row.real(2)};
        });
  });
}

Status write_pane_state(const Database& db, const PaneStateSnapshot& state) {
  return db.with_writer([&](Connection& conn) -> Status {
    // The fixed id makes a second save replace the row. execute answers a row count, which is
    // dropped here to leave a plain Status.
    RETURN_IF_ERROR(conn.execute(
        "INSERT OR REPLACE INTO pane_state (id, split_enabled, active_pane, divider_position) "
        "VALUES (1, ?1, ?2, ?3)",
        state.split_enabled ? 1 : 0, state.active_pane, state.divider_position));
    return {};
  });
}

}  // namespace kendrivel::persistence
