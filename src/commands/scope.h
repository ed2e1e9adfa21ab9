// Commands of the scope family that list and count the catalogued files matching a filter:
// thin adapters from the commands' arguments to the filter query builder and its reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "models/filter_criteria.h"
#include "persistence/filtered_files.h"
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
// An object from source ids in decimal to their counts.
Result<Json> get_filtered_counts_by_source(const models::FilterCriteria& filters, bool show_hidden,
                                           const persistence::CancelTag& cancel,
                                           const persistence::Database& db);

}  // namespace kendrivel::commands
