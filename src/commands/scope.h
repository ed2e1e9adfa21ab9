// Commands of the scope family: the saved scopes of the sidebar (created, listed, changed,
// deleted and reordered through the scope store), and the listings and counts of the catalogued
// files matching a filter through the filter query builder and its reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "models/filter_criteria.h"
#include "models/scope.h"
#include "persistence/filtered_files.h"
#include "util/clock.h"
#include "util/result.h"

namespace kendrivel::commands {

struct FilteredPage {
  uint64_t limit = 0;
  uint64_t offset = 0;
  models::SortColumn column = models::SortColumn::kName;
  models::SortDirection direction = models::SortDirection::kAsc;
};

Result<std::vector<persistence::FileEntry>> get_filtered_files(
    const models::FilterCriteria& filters, const FilteredPage& page, bool show_hidden,
    const persistence::CancelTag& cancel, const persistence::Database& db);
Result<int64_t> get_filtered_file_count(const models::FilterCriteria& filters, bool show_hidden,
                                        const persistence::CancelTag& cancel,
                                        const persistence::Database& db);
// The catalogued members of the matching archives (opened archives only have them); the
// matching files and these make the count that agrees with a source's own file count.
Result<int64_t> get_filtered_member_count(const models::FilterCriteria& filters, bool show_hidden,
                                          const persistence::CancelTag& cancel,
                                          const persistence::Database& db);
// An object from source ids in decimal to their counts.
Result<Json> get_filtered_counts_by_source(const models::FilterCriteria& filters, bool show_hidden,
                                           const persistence::CancelTag& cancel,
                                           const persistence::Database& db);

// A scope with the trimmed name and the view (flat when not given), created now; filters that
// select nothing are refused.
Result<models::Scope> create_scope(std::string_view name, const models::FilterCriteria& filters,
                                   std::optional<models::ViewMode> view,
                                   const persistence::Database& db,
                                   const Clock& clock = system_clock());
Result<std::vector<models::Scope>> get_scopes(const persistence::Database& db);
// Changes the members given, at least one; answers the scope as stored afterwards.
Result<models::Scope> update_scope(uint64_t scope_id, const std::optional<std::string>& name,
                                   const std::optional<models::FilterCriteria>& filters,
                                   std::optional<models::ViewMode> view,
                                   const persistence::Database& db);
Status delete_scope(uint64_t scope_id, const persistence::Database& db);
// All orders or, at the first unknown id, none.
Status reorder_scopes(const std::vector<models::ScopeOrder>& orders,
                      const persistence::Database& db);

}  // namespace kendrivel::commands
