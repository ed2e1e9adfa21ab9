// The content_search command: the local search through the orchestrator, answered at once with
// its hits and a search id that later cloud events carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persistence/store.h"
#include "search/orchestrator.h"

namespace kendrivel::search {

struct CloudSearchTarget {
  std::string provider;   // "OneDrive" or "Dropbox"
  std::string source_id;  // decimal
};

struct ContentSearchResponse {
  ContentSearchMatches results;
  uint64_t search_id = 0;
  std::vector<CloudSearchTarget> cloud_providers;
  bool local_timed_out = false;
  // The cloud sources behind cloud_providers, in the same order, for the cloud fan-out; not part
  // of the reply.
  std::vector<CloudSearchSource> cloud_sources;
};

// "OneDrive" or "Dropbox" for a cloud source, "Unknown" for any other.
std::string cloud_provider_label(const models::Source& source);

void to_json(Json& json, const CloudSearchTarget& target);
void to_json(Json& json, const ContentSearchResponse& response);

struct ContentSearchRequest {
  std::string query;
  std::vector<std::string> scope_paths;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::vector<int64_t>> source_ids;
  std::optional<uint64_t> max_results;  // 50 when absent
  std::optional<models::SortOrder> sort_order;
};

// Searches locally unless sources were chosen without any folder to search; a passed deadline
// is an empty, timed-out answer, any other local failure the command's error. Each answer takes
// the next search id of the process, starting at 1, and names the cloud sources the caller is
// to search.
Result<ContentSearchResponse> content_search(const SearchOrchestrator& orchestrator,
                                             const persistence::Database& db,
                                             ContentSearchRequest request);

}  // namespace kendrivel::search
