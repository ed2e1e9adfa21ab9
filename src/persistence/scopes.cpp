/*
 * Maps rows of the `scopes` table to Scope records and runs the statements that read and change
 * them. Every SELECT of whole scopes uses one column list, and scope_from_row decodes its columns
 * by position. Ids and display orders come from the database. An update is read back through the
 * same decoder, while an insert answers from its inputs.
 */
#include "persistence/scopes.h"

#include <limits>

#include "util/expected_macros.h"

namespace kendrivel::persistence {
namespace {

// scope_from_row reads these by index, 0 for id up to 5 for display_order, so a change of order or
// a new column has to be made in both places.
constexpr const char* kScopeColumns = "id, name, filters, view, created_at, display_order";

}  // namespace

Result<models::Scope> scope_from_row(const Row& row) {
  ASSIGN_OR_RETURN(auto id, row.checked_int64(0));
  ASSIGN_OR_RETURN(auto name, row.checked_text(1));
  ASSIGN_OR_RETURN(auto filters_text, row.checked_text(2));
  ASSIGN_OR_RETURN(auto view, row.checked_text(3));
  ASSIGN_OR_RETURN(auto created_at, row.checked_int64(4));
  ASSIGN_OR_RETURN(auto order, row.checked_int64(5));
  // SQLite integers have 64 bits, so the range is checked before the cast below: a stored
  // 2147483648 is an error here instead of wrapping to a negative order.
  if (order < std::numeric_limits<int32_t>::min() || order > std::numeric_limits<int32_t>::max()) {
    return std::unexpected(Error(fmt::format("Integer {} out of range at index 5", order)));
  }
  ASSIGN_OR_RETURN(auto filters, models::FilterCriteria::from_json(filters_text));
  return models::Scope{id,
                       std::move(name),
                       std::move(filters),
                       models::parse_view_mode(view),
                       created_at,
                       static_cast<int32_t>(order)};
}

Result<std::vector<models::Scope>> list_scopes(Connection& conn) {
  return conn.query_rows(fmt::format("SELECT {} FROM scopes ORDER BY display_order", kScopeColumns),
                         scope_from_row);
}

Result<std::optional<models::Scope>> get_scope_by_id(Connection& conn, int64_t id) {
  return conn.query_optional(fmt::format("SELECT {} FROM scopes WHERE id = ?1", kScopeColumns),
                             scope_from_row, id);
}

Result<models::Scope> insert_scope(Connection& conn, std::string_view name,
                                   std::string_view filters_json, models::ViewMode view,
                                   int64_t created_at, const models::FilterCriteria& filters) {
  // A failed read of the largest order is not reported: the new scope then takes order 1.
  int32_t order = 1;
  auto largest = conn.query_row("SELECT COALESCE(MAX(display_order), 0) FROM scopes",
                                [](const Row& row) { return row.checked_int64(0); });
  // The upper bound is exclusive to leave room for the + 1. With 4 as the largest order the new
  // scope takes 5; with 2147483647 it keeps order 1.
  if (largest && *largest >= std::numeric_limits<int32_t>::min() &&
      *largest < std::numeric_limits<int32_t>::max()) {
    order = static_cast<int32_t>(*largest) + 1;
  }
  RETURN_IF_ERROR(conn.execute(
      "INSERT INTO scopes (name, filters, view, created_at, display_order) VALUES (?1, ?2, ?3, "
      "?4, ?5)",
      name, filters_json, enum_name(view), created_at, order));
  // The row holds filters_json while the answer holds filters; neither is checked against the
  // other, so the caller must pass two forms of the same criteria.
  return models::Scope{
      conn.last_insert_rowid(), std::string(name), filters, view, created_at, order};
}

// The SET list holds just the members given, with unnumbered placeholders that SQLite counts from
// left to right. A name and a view give "name = ?, view = ?", bound as 1 and 2, with the id as 3.
Result<models::Scope> update_scope_row(Connection& conn, int64_t id, const ScopeChanges& changes) {
  std::string assignments;
  auto assign = [&](std::string_view column) {
    if (!assignments.empty()) assignments += ", ";
    assignments += fmt::format("{} = ?", column);
  };
  if (changes.name) assign("name");
  if (changes.filters_json) assign("filters");
  if (changes.view) assign("view");
  ASSIGN_OR_RETURN(auto stmt,
                   conn.prepare(fmt::format("UPDATE scopes SET {} WHERE id = ?", assignments)));
  int index = 1;
  Status bound;
  // The binds follow the order of the assign calls above. After a failed bind the later ones are
  // skipped, so the first error is the one returned.
  if (changes.name) bound = stmt.bind(index++, *changes.name);
  if (bound && changes.filters_json) bound = stmt.bind(index++, *changes.filters_json);
  if (bound && changes.view) bound = stmt.bind(index++, enum_name(*changes.view));
  if (bound) bound = stmt.bind(index, id);
  RETURN_IF_ERROR(bound);
  RETURN_IF_ERROR(stmt.run());
  // SQLite counts a matched row as changed even when its new values equal the old, so 0 means that
  // no row has the id.
  if (conn.changes() == 0) return std::unexpected(no_row_error());
  return conn.query_row(fmt::format("SELECT {} FROM scopes WHERE id = ?", kScopeColumns),
                        scope_from_row, id);
}

Result<int> delete_scope_row(Connection& conn, int64_t id) {
  return conn.execute("DELETE FROM scopes WHERE id = ?1", id);
}

Status apply_scope_orders(Connection& conn, std::span<const models::ScopeOrder> orders) {
  return in_transaction(conn, [&]() -> Status {
    ASSIGN_OR_RETURN(auto stmt, conn.prepare("UPDATE scopes SET display_order = ?1 WHERE id = ?2"));
    // One prepared statement serves all orders. If an id occurs twice, its last order stays.
    for (const models::ScopeOrder& order : orders) {
      if (auto bound = stmt.bind_all(order.order, order.scope_id); !bound) return bound;
      if (auto ran = stmt.run(); !ran) return ran;
      if (conn.changes() == 0) return std::unexpected(no_row_error());
    }
    return {};
  });
}

}  // namespace kendrivel::persistence
