/*
 * Runs the local content search, then hands the cloud sources it names to the runner, one task per
 * source. Each task builds an adapter with a renewed token, searches under a deadline and emits
 * either matches or an error text. The tasks share an atomic count of unfinished sources, and the
 * one that brings it to zero emits the completion event. The response returns without waiting for
 * them, so cloud events may arrive before it does.
 */
#include "sources/cloud_search.h"

#include <atomic>
#include <chrono>

#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/cloud_search.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "util/expected_macros.h"

namespace kendrivel::sources {

namespace {

constexpr std::chrono::seconds kCloudSearchDeadline{10};
// Applies to each source separately, so three sources may bring up to 600 matches together.
constexpr uint64_t kDefaultCloudMaxResults = 200;

// The source's adapter with a token that has more than 300 s left.
Result<std::unique_ptr<cloud::CloudSearchAdapter>> adapter_for(
    const search::CloudSearchSource& target) {
  const models::CloudDetails* details = target.source.cloud();
  if (details == nullptr) return fail(ErrorCode::kInvalidArgument, "Not a cloud source");
  // One client serves both steps: it is lent out for the token renewal first and only then moved
  // into the adapter.
  auto http = cloud::provider_http_client();
  ASSIGN_OR_RETURN(std::string token,
                   cloud::get_fresh_credentials(target.account_id, details->provider, *http,
                                                system_clock(),
                                                cloud::TokenRenewal::kAtOrBelowMargin));
  return cloud::search_adapter_for(details->provider, std::move(http), std::move(token));
}

}  // namespace

Result<search::ContentSearchMatches> search_cloud_source(
    const search::CloudSearchSource& target, const std::string& query,
    const std::optional<std::vector<std::string>>& extensions, uint64_t max_results) {
  const std::string provider = search::cloud_provider_label(target.source);
  auto adapter = adapter_for(target);
  if (!adapter) {
    spdlog::error("Failed to build cloud adapter for {}: {}", provider, adapter.error().message());
    // Whatever kept the adapter from being built, the user sees this one text; the actual cause
    // goes to the log alone.
    return fail(ErrorCode::kPermissionDenied,
                "Authentication expired \u2014 reconnect your {} account", provider);
  }
  // The clock starts once the adapter is ready, so time spent renewing the token does not shorten
  // the search.
  const auto deadline = std::chrono::steady_clock::now() + kCloudSearchDeadline;
  auto matches = (*adapter)->search(
      {query, std::to_string(target.source.id), extensions, max_results, deadline});
  if (matches) return std::move(*matches);
  // The clock decides, not the kind of error: a failure that comes back at or after the deadline
  // counts as a timeout, while matches that arrive late have already been returned above.
  if (std::chrono::steady_clock::now() >= deadline) {
    spdlog::warn("Cloud search timed out for {}", provider);
    return fail(ErrorCode::kDeadlineExceeded, "Search timed out");
  }
  cloud::CloudSearchError error = std::move(matches.error());
  if (auto* limited = std::get_if<cloud::CloudSearchError::RateLimited>(&error.value)) {
    // The label has to be filled in before the display text is built from the error below.
    limited->provider = provider;
  }
  const std::string text = error.display_text();
  spdlog::error("Cloud search error for {}: {}", provider, text);
  return fail(ErrorCode::kUnavailable, text);
}

void spawn_cloud_search(std::shared_ptr<EventSink> events, TaskRunner& runner, uint64_t search_id,
                        std::string query, std::optional<std::vector<std::string>> extensions,
                        uint64_t max_results, std::vector<search::CloudSearchSource> targets) {
  // Holds the full number before the first post, so a task that finishes early cannot bring it to
  // zero while others are still to be posted. With no targets nothing is posted, and no completion
  // event is sent.
  auto remaining = std::make_shared<std::atomic<size_t>>(targets.size());
  for (search::CloudSearchSource& target : targets) {
    // Each task owns its copies of the search values and a share of the sink, as it may run after
    // this function has returned.
    runner.post([events, remaining, search_id, query, extensions, max_results,
                 target = std::move(target)] {
      const std::string provider = search::cloud_provider_label(target.source);
      // The interface waits for the completion of the cloud half: a source whose search ends
      // abnormally gets no event of its own, but the search still completes.
      try {
        auto matches = search_cloud_source(target, query, extensions, max_results);
        if (matches) {
          events->emit(
              models::kCloudSearchResultsEvent,
              Json(models::CloudSearchResultsEvent{
                  search_id, provider, std::to_string(target.source.id), std::move(*matches)}));
        } else {
          events->emit(
              models::kCloudSearchErrorEvent,
              Json(models::CloudSearchErrorEvent{search_id, provider, matches.error().message()}));
        }
      } catch (const std::exception& error) {
        spdlog::error("Cloud search of {} source {} ended abnormally: {}", provider,
                      target.source.id, error.what());
      } catch (...) {
        spdlog::error("Cloud search of {} source {} ended abnormally", provider, target.source.id);
      }
      // fetch_sub gives the value before the subtraction: with three sources the tasks see 3, 2
      // and 1, and the one that sees 1 is the last. Counting down after the emit puts the
      // completion behind every result and error.
      if (remaining->fetch_sub(1) == 1) {
        events->emit(models::kCloudSearchCompleteEvent,
                     Json(models::CloudSearchCompleteEvent{search_id}));
      }
    });
  }
}

Result<search::ContentSearchResponse> run_content_search(
    const search::SearchOrchestrator& orchestrator, const persistence::Database& db,
    std::shared_ptr<EventSink> events, TaskRunner& runner, search::ContentSearchRequest request) {
  // Copied now because the request is moved into the local search, and the cloud half still needs
  // these values.
  const std::string query = request.query;
  const auto extensions = request.extensions;
  const uint64_t max_results = request.max_results.value_or(kDefaultCloudMaxResults);
  ASSIGN_OR_RETURN(auto response, search::content_search(orchestrator, db, std::move(request)));
  if (!response.cloud_sources.empty()) {
    // The list is moved out, so the returned response no longer names the cloud sources.
    spawn_cloud_search(std::move(events), runner, response.search_id, query, extensions,
                       max_results, std::move(response.cloud_sources));
  }
  return response;
}

}  // namespace kendrivel::sources
