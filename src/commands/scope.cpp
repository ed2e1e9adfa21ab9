#include "commands/scope.h"

#include <spdlog/spdlog.h>

namespace kendrivel::commands {

namespace {

// A search text that does not parse stops the command before anything is read.
template <typename T>
Result<T> build_failed(std::string_view command, const Error& error) {
  spdlog::error("{} query build failed: {}", command, error.message());
  return std::unexpected(error);
}

}  // namespace

Result<std::vector<persistence::FileEntry>> get_filtered_files(
    const models::FilterCriteria& filters, const FilteredPage& page, bool show_hidden,
    const persistence::CancelTag& cancel, const persistence::Database& db) {
  auto statement = persistence::query_filtered_files(filters, page.limit, page.offset, page.column,
                                                     page.direction, show_hidden);
  if (!statement) {
    return build_failed<std::vector<persistence::FileEntry>>("get_filtered_files",
                                                             statement.error());
  }
  return persistence::read_filtered_files(db, *statement, cancel);
}

Result<int64_t> get_filtered_file_count(const models::FilterCriteria& filters, bool show_hidden,
                                        const persistence::CancelTag& cancel,
                                        const persistence::Database& db) {
  auto statement = persistence::count_filtered_files(filters, show_hidden);
  if (!statement) return build_failed<int64_t>("get_filtered_file_count", statement.error());
  return persistence::read_filtered_count(db, *statement, cancel);
}

Result<Json> get_filtered_counts_by_source(const models::FilterCriteria& filters, bool show_hidden,
                                           const persistence::CancelTag& cancel,
                                           const persistence::Database& db) {
  auto statement = persistence::count_filtered_files_by_source(filters, show_hidden);
  if (!statement) return build_failed<Json>("get_filtered_counts_by_source", statement.error());
  auto counts = persistence::read_filtered_counts_by_source(db, *statement, cancel);
  if (!counts) return std::unexpected(counts.error());
  Json reply = Json::object();
  for (const auto& [source_id, count] : *counts) reply[std::to_string(source_id)] = count;
  return reply;
}

}  // namespace kendrivel::commands
