/*
 * Answers one content query by running the local search where it applies, then naming the cloud
 * sources still to be asked. The orchestrator's hits and timeout flag go into the response first,
 * then the search id, then the cloud list. The clouds are not searched here: the caller gets them
 * in cloud_sources, while to_json writes only their labels and ids.
 */
#include "search/content_search.h"

#include <atomic>

#include "util/expected_macros.h"

namespace kendrivel::search {
namespace {

constexpr uint64_t kDefaultMaxResults = 50;

std::atomic<uint64_t> search_id_counter{0};

}  // namespace

std::string cloud_provider_label(const models::Source& source) {
  const models::CloudDetails* cloud = source.cloud();
  if (cloud == nullptr) return "Unknown";
  return cloud->provider == models::CloudProvider::kDropbox ? "Dropbox" : "OneDrive";
}

void to_json(Json& json, const CloudSearchTarget& target) {
  json = Json{{"provider", target.provider}, {"source_id", target.source_id}};
}

void to_json(Json& json, const ContentSearchResponse& response) {
  json = Json{{"results", response.results},
              {"search_id", response.search_id},
              {"cloud_providers", response.cloud_providers},
              {"local_timed_out", response.local_timed_out}};
}

Result<ContentSearchResponse> content_search(const SearchOrchestrator& orchestrator,
                                             const persistence::Database& db,
                                             ContentSearchRequest request) {
  SearchOptions options{std::move(request.scope_paths), std::move(request.extensions),
                        request.max_results.value_or(kDefaultMaxResults),
                        request.sort_order.value_or(models::SortOrder::kDateModified)};
  ContentSearchResponse response;
  // Source ids alone skip the local search; with a scope path as well it runs, and the ids then
  // narrow only the cloud list.
  if (!request.source_ids || !options.scope_paths.empty()) {
    ASSIGN_OR_RETURN(auto outcome,
                     local_search_outcome(orchestrator.search(request.query, options)));
    response.results = std::move(outcome.matches);
    response.local_timed_out = outcome.timed_out;
  }
  // fetch_add returns the old value, hence the + 1; a search that failed locally has returned
  // above and takes no id.
  response.search_id = search_id_counter.fetch_add(1) + 1;
  ASSIGN_OR_RETURN(response.cloud_sources, cloud_sources_for_search(db, request.source_ids));
  for (const CloudSearchSource& cloud : response.cloud_sources) {
    response.cloud_providers.push_back(
        {cloud_provider_label(cloud.source), std::to_string(cloud.source.id)});
  }
  return response;
}

}  // namespace kendrivel::search
