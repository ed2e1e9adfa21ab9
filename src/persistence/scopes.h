// The scope store: the rows of `scopes` as Scope records, read on a pooled connection, and the
// writes of the scope commands, each one call on the writer connection under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/scope.h"
#include "persistence/sqlite.h"

namespace kendrivel::persistence {

// Every scope by display order (no second key). One row whose stored filters do not read fails
// the whole list with the reader's message.
Result<std::vector<models::Scope>> list_scopes(Connection& conn);
// nullopt when no scope has the id.
Result<std::optional<models::Scope>> get_scope_by_id(Connection& conn, int64_t id);
// A row of "id, name, filters, view, created_at, display_order".
Result<models::Scope> scope_from_row(const Row& row);

// Inserts with display order one past the largest present (1 for the first, or when that
// cannot be read); answers the scope built from the inputs.
Result<models::Scope> insert_scope(Connection& conn, std::string_view name,
                                   std::string_view filters_json, models::ViewMode view,
                                   int64_t created_at, const models::FilterCriteria& filters);

// Changes the members given (at least one) and answers the row read back; the no-row error when
// no scope has the id.
struct ScopeChanges {
  std::optional<std::string> name;
  std::optional<std::string> filters_json;
  std::optional<models::ViewMode> view;
};
Result<models::Scope> update_scope_row(Connection& conn, int64_t id, const ScopeChanges& changes);

// The number of rows deleted, 0 or 1.
Result<int> delete_scope_row(Connection& conn, int64_t id);

// Writes every order in one transaction; an unknown id fails with the no-row error and rolls
// back the orders written before it.
Status apply_scope_orders(Connection& conn, std::span<const models::ScopeOrder> orders);

}  // namespace kendrivel::persistence
