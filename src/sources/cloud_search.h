// The content search with its cloud half: the local hits answered at once, and every selected
// cloud source searched at the same time through its provider, each reporting its matches or
// its error as an event, then one completion event for the whole search.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "persistence/store.h"
#include "search/content_search.h"
#include "search/orchestrator.h"
#include "util/event_sink.h"
#include "util/result.h"
#include "util/task_runner.h"

namespace kendrivel::sources {

// One cloud source's matches, with a fresh token and at most 10 s for the provider's search; an
// error text ready to show otherwise ("Authentication expired — reconnect your <provider>
// account", "Search timed out", the provider's error).
Result<search::ContentSearchMatches> search_cloud_source(
    const search::CloudSearchSource& target, const std::string& query,
    const std::optional<std::vector<std::string>>& extensions, uint64_t max_results);

// Searches every target on a task of its own: "cloud-search-results" or "cloud-search-error" per
// target as each finishes, then "cloud-search-complete" once all have.
void spawn_cloud_search(std::shared_ptr<EventSink> events, TaskRunner& runner, uint64_t search_id,
                        std::string query, std::optional<std::vector<std::string>> extensions,
                        uint64_t max_results, std::vector<search::CloudSearchSource> targets);

// content_search, then the cloud search of the sources it names (asked for up to 200 matches
// each when the request sets no limit).
Result<search::ContentSearchResponse> run_content_search(
    const search::SearchOrchestrator& orchestrator, const persistence::Database& db,
    std::shared_ptr<EventSink> events, TaskRunner& runner, search::ContentSearchRequest request);

}  // namespace kendrivel::sources
