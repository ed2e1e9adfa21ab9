/*
 * Answers the filtered file queries and manages the stored scopes. The queries share one path:
 * build a statement from the filters, log and return a build error, then read with the caller's
 * cancel tag. The scope commands validate their input first and open a writer only for the row
 * change itself. Missing scopes are reported as "Scope not found".
 */
#include "commands/scope.h"

#include <spdlog/spdlog.h>

#include "persistence/scopes.h"
#include "util/expected_macros.h"

namespace kendrivel::commands {

namespace {

// A search text that does not parse stops the command before anything is read.
template <typename T>
Result<T> build_failed(std::string_view command, const Error& error) {
  spdlog::error("{} query build failed: {}", command, error.message());
  return std::unexpected(error);
}

// Shared by create_scope and update_scope, so neither can store a scope without a filter.
Status check_filters(const models::FilterCriteria& filters) {
  if (models::is_empty_filter(filters)) {
    return fail(ErrorCode::kInvalidArgument, "Empty filters: at least one filter must be set");
  }
  return {};
}

// Ids past the signed range name no scope; as a negative id they match no row either.
int64_t scope_row_id(uint64_t id) { return static_cast<int64_t>(id); }

}  // namespace

Result<std::vector<persistence::FileEntry>> get_filtered_files(
    const models::FilterCriteria& filters, const FilteredPage& page, bool show_hidden,
    const persistence::CancelTag& cancel, const persistence::Database& db) {
  auto statement = persistence::query_filtered_files(filters, page.limit, page.offset, page.column,
                                                     page.direction, show_hidden);
  if (!statement) {
    // The reply type is spelled out because it cannot be deduced from the error alone.
    return build_failed<std::vector<persistence::FileEntry>>("get_filtered_files",
                                                             statement.error());
  }
  return persistence::read_filtered_files(db, *statement, cancel);
}

// The count matches the pages of get_filtered_files only when both are called with the same
// filters and show_hidden.
Result<int64_t> get_filtered_file_count(const models::FilterCriteria& filters, bool show_hidden,
                                        const persistence::CancelTag& cancel,
                                        const persistence::Database& db) {
  auto statement = persistence::count_filtered_files(filters, show_hidden);
  if (!statement) return build_failed<int64_t>("get_filtered_file_count", statement.error());
  return persistence::read_filtered_count(db, *statement, cancel);
}

// Differs from get_filtered_file_count only in the statement, which counts archive members; the
// same reader fetches the number.
Result<int64_t> get_filtered_member_count(const models::FilterCriteria& filters, bool show_hidden,
                                          const persistence::CancelTag& cancel,
                                          const persistence::Database& db) {
  auto statement = persistence::count_filtered_archive_members(filters, show_hidden);
  if (!statement) {
    return build_failed<int64_t>("get_filtered_member_count", statement.error());
  }
  return persistence::read_filtered_count(db, *statement, cancel);
}

Result<Json> get_filtered_counts_by_source(const models::FilterCriteria& filters, bool show_hidden,
                                           const persistence::CancelTag& cancel,
                                           const persistence::Database& db) {
  auto statement = persistence::count_filtered_files_by_source(filters, show_hidden);
  if (!statement) return build_failed<Json>("get_filtered_counts_by_source", statement.error());
  ASSIGN_OR_RETURN(auto counts,
                   persistence::read_filtered_counts_by_source(db, *statement, cancel));
  // JSON keys are strings, so the ids are converted: 12 files in source 3 and 1 in source 7 give
  // {"3": 12, "7": 1}. A source without an entry in the counts has no key, and no counts at all
  // give an empty object.
  Json reply = Json::object();
  for (const auto& [source_id, count] : counts) reply[std::to_string(source_id)] = count;
  return reply;
}

Result<models::Scope> create_scope(std::string_view name, const models::FilterCriteria& filters,
                                   std::optional<models::ViewMode> view,
                                   const persistence::Database& db, const Clock& clock) {
  // Name and filters are checked, and the JSON and creation time prepared, before the writer is
  // taken, so bad input does not occupy it.
  ASSIGN_OR_RETURN(auto trimmed, models::validate_scope_name(name));
  RETURN_IF_ERROR(check_filters(filters));
  const std::string filters_json = filters.serialize();
  const int64_t created_at = clock.now_unix_seconds();
  return db.with_writer([&](persistence::Connection& conn) {
    // The trimmed name is stored, not the one passed in. A scope created without a view gets the
    // flat one.
    return persistence::insert_scope(conn, trimmed, filters_json,
                                     view.value_or(models::ViewMode::kFlat), created_at, filters);
  });
}

Result<std::vector<models::Scope>> get_scopes(const persistence::Database& db) {
  return db.with_reader(persistence::list_scopes);
}

Result<models::Scope> update_scope(uint64_t scope_id, const std::optional<std::string>& name,
                                   const std::optional<models::FilterCriteria>& filters,
                                   std::optional<models::ViewMode> view,
                                   const persistence::Database& db) {
  // Collects only the fields the caller gave.
  persistence::ScopeChanges changes;
  if (name) {
    ASSIGN_OR_RETURN(auto trimmed, models::validate_scope_name(*name));
    changes.name = std::move(trimmed);
  }
  // Without this check a call with no field set would reach the database with nothing to change.
  if (!name && !filters && !view) {
    return fail(ErrorCode::kInvalidArgument,
                "At least one of name, filters, or view must be provided");
  }
  if (filters) {
    // Filters may be left out, but filters that are given must not be empty; an update cannot
    // clear them.
    RETURN_IF_ERROR(check_filters(*filters));
    changes.filters_json = filters->serialize();
  }
  changes.view = view;
  auto updated = db.with_writer([&](persistence::Connection& conn) {
    // The unsigned id is converted for the row lookup; the largest value, 18446744073709551615,
    // becomes -1.
    return persistence::update_scope_row(conn, scope_row_id(scope_id), changes);
  });
  // Only a missing row gets the fixed message; other errors reach the caller as they are.
  if (!updated && updated.error().code() == ErrorCode::kNotFound) {
    return fail(ErrorCode::kNotFound, "Scope not found");
  }
  return updated;
}

Status delete_scope(uint64_t scope_id, const persistence::Database& db) {
  ASSIGN_OR_RETURN(auto deleted, db.with_writer([&](persistence::Connection& conn) {
    return persistence::delete_scope_row(conn, scope_row_id(scope_id));
  }));
  // Deleting a missing row is no database error, so the number of deleted rows tells whether the
  // scope existed.
  if (deleted == 0) return fail(ErrorCode::kNotFound, "Scope not found");
  return {};
}

Status reorder_scopes(const std::vector<models::ScopeOrder>& orders,
                      const persistence::Database& db) {
  // The whole list goes through a single writer call instead of one call per scope.
  RETURN_IF_ERROR(db.with_writer([&](persistence::Connection& conn) {
    return persistence::apply_scope_orders(conn, orders);
  }),
                  "Scope not found");
  return {};
}

}  // namespace kendrivel::commands
