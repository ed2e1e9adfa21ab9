/*
 * Runs local searches on a pool under a deadline and turns the backend's hits into the final list.
 * The roots live in one shared map, written when sources come and go and read when hits are
 * attributed. Since the state sits behind a shared_ptr, const methods can change it and copies of
 * the orchestrator see the same roots. The free functions at the end prepare what content_search
 * needs: a timeout turned into an empty answer, and the cloud accounts to ask.
 */
#include "search/orchestrator.h"

#include <algorithm>
#include <future>
#include <tuple>

#include <spdlog/spdlog.h>

#include "persistence/sources.h"
#include "search/match_names.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::search {
namespace {

// The query as the log shows it: quoted, with escapes.
std::string quoted(std::string_view text) {
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw while a timeout is being logged.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Merges runs of one path (the list is in path order): the first hit stays, and becomes a name
// match when any hit of its run is one.
void merge_same_paths(ContentSearchMatches& matches) {
  ContentSearchMatches merged;
  merged.reserve(matches.size());
  for (models::ContentSearchMatch& match : matches) {
    // Only the last kept hit is compared, which is why the list must be in path order: /a
    // (content), /a (name), /b (content) become /a (name), /b (content).
    if (!merged.empty() && merged.back().path == match.path) {
      if (match.match_type == models::MatchType::kFilename) {
        merged.back().match_type = models::MatchType::kFilename;
      }
      continue;
    }
    merged.push_back(std::move(match));
  }
  matches = std::move(merged);
}

}  // namespace

SearchOrchestrator::SearchOrchestrator() : SearchOrchestrator(nullptr) {}

SearchOrchestrator::SearchOrchestrator(std::shared_ptr<SearchBackend> backend,
                                       std::chrono::seconds deadline)
    : state_(std::make_shared<State>()) {
  state_->backend = std::move(backend);
  state_->deadline = deadline;
}

Status SearchOrchestrator::register_source(std::string_view source_id,
                                           std::string_view root) const {
  {
    // The lock ends with this block, before the backend is called: that call may block, and
    // searches need the same mutex to attribute their hits.
    WriterLock lock(state_->mutex);
    state_->roots.insert_or_assign(std::string(source_id), std::string(root));
  }
  if (!state_->backend) return {};
  return state_->backend->register_source(source_id, root);
}

Status SearchOrchestrator::remove_source(std::string_view source_id) const {
  {
    WriterLock lock(state_->mutex);
    if (auto it = state_->roots.find(source_id); it != state_->roots.end()) {
      state_->roots.erase(it);
    }
  }
  if (!state_->backend) return {};
  return state_->backend->remove_source(source_id);
}

void SearchOrchestrator::paths_changed(std::string_view source_id,
                                       const std::vector<std::string>& paths, bool rescan) const {
  if (state_->backend) state_->backend->paths_changed(source_id, paths, rescan);
}

void SearchOrchestrator::catalogue_run_started() const {
  if (state_->backend) state_->backend->catalogue_run_started();
}

void SearchOrchestrator::catalogue_run_ended() const {
  if (state_->backend) state_->backend->catalogue_run_ended();
}

void SearchOrchestrator::stop() const {
  if (state_->backend) state_->backend->stop();
}

Result<ContentSearchMatches> SearchOrchestrator::search(std::string_view query,
                                                        const SearchOptions& options) const {
  if (!state_->backend) {
    return std::unexpected(search_backend_unavailable("no content index is configured"));
  }
  // The search owns its copies and the backend, so that an abandoned one may finish alone.
  auto pending = state_->pool.submit([backend = state_->backend, query = std::string(query),
                                      options] { return backend->search(query, options); });
  if (pending.wait_for(state_->deadline) != std::future_status::ready) {
    const auto seconds = state_->deadline.count();
    spdlog::warn(
        "search orchestrator: local search timed out after {}s for query {} (max_results {}); "
        "continuing without local results",
        seconds, quoted(query), options.max_results);
    return std::unexpected(search_timed_out(static_cast<uint64_t>(seconds)));
  }
  Result<ContentSearchMatches> found = pending.get();
  if (!found) return found;
  ContentSearchMatches matches = std::move(*found);
  {
    ReaderLock lock(state_->mutex);
    for (models::ContentSearchMatch& match : matches) {
      // A source id set by the backend is kept. The roots are read after the search has finished,
      // so a root registered meanwhile already counts.
      if (match.source_id.empty()) match.source_id = source_for_path(match.path, state_->roots);
    }
  }
  // Brings equal paths together for the merge; being stable, it leaves hits of one path in the
  // backend's order, so the backend's first one survives.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  merge_same_paths(matches);
  sort_search_matches(matches, options.sort_order);
  // Cut last, so that duplicates take no places and the order decides what stays: with max_results
  // 2, hits /a, /a, /b still give both paths.
  if (matches.size() > options.max_results) matches.resize(options.max_results);
  return matches;
}

Result<SearchHealth> SearchOrchestrator::health() const {
  if (!state_->backend) {
    // Having no backend is a health value here, not an error as in search.
    return SearchHealth{SearchHealth::Unavailable{"No content index is configured"}};
  }
  return state_->backend->health();
}

std::optional<std::string> SearchOrchestrator::root_of(std::string_view source_id) const {
  ReaderLock lock(state_->mutex);
  auto it = state_->roots.find(source_id);
  if (it == state_->roots.end()) return std::nullopt;
  return it->second;
}

std::string source_for_path(std::string_view path, const SourceRoots& roots) {
  std::string best;
  size_t best_length = 0;
  for (const auto& [id, root] : roots) {
    // The strict comparison skips empty roots and, for two sources with the same root, keeps the
    // id that comes first in the map. With roots /d and /d/work, /d/work/x belongs to the second.
    if (root.size() > best_length && path.starts_with(root)) {
      best = id;
      best_length = root.size();
    }
  }
  return best;
}

void sort_search_matches(ContentSearchMatches& matches, models::SortOrder order) {
  using models::ContentSearchMatch;
  // Hits of equal keys follow their paths (and sources, for the same path in two accounts), so
  // that every search of a query lists them in one order and pages of it neither repeat nor skip.
  auto identity = [](const ContentSearchMatch& match) {
    return std::tie(match.path, match.source_id);
  };
  switch (order) {
    case models::SortOrder::kDateModified:
      std::sort(matches.begin(), matches.end(),
                [&](const ContentSearchMatch& a, const ContentSearchMatch& b) {
                  if (a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
                  return identity(a) < identity(b);
                });
      return;
    case models::SortOrder::kSize:
      std::sort(matches.begin(), matches.end(),
                [&](const ContentSearchMatch& a, const ContentSearchMatch& b) {
                  if (a.size != b.size) return a.size > b.size;
                  return identity(a) < identity(b);
                });
      return;
    case models::SortOrder::kName: {
      // Lower-cased once per hit, not once per comparison.
      std::vector<std::pair<std::string, ContentSearchMatch>> keyed;
      keyed.reserve(matches.size());
      for (ContentSearchMatch& match : matches) {
        // The hit is moved only inside emplace_back, after its key has been built from the path.
        keyed.emplace_back(unicode_lower(file_name_of(match.path)), std::move(match));
      }
      std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return identity(a.second) < identity(b.second);
      });
      // Until this loop the elements of matches are moved-from; both lists have the same length,
      // so each one is filled again.
      for (size_t i = 0; i < keyed.size(); ++i) matches[i] = std::move(keyed[i].second);
      return;
    }
  }
}

Result<LocalSearchOutcome> local_search_outcome(Result<ContentSearchMatches> result) {
  if (result) return LocalSearchOutcome{std::move(*result), false};
  // A passed deadline becomes a value, so content_search goes on to the cloud sources instead of
  // returning early.
  if (result.error().code() == ErrorCode::kDeadlineExceeded) return LocalSearchOutcome{{}, true};
  return std::unexpected(std::move(result.error()));
}

Result<std::vector<CloudSearchSource>> cloud_sources_for_search(
    const persistence::Database& db, const std::optional<std::vector<int64_t>>& source_ids) {
  ASSIGN_OR_RETURN(auto sources, persistence::load_sources(db));
  std::vector<CloudSearchSource> found;
  for (models::Source& source : sources) {
    const models::CloudDetails* cloud = source.cloud();
    if (cloud == nullptr) continue;
    // Sources in these two states are left out even when the caller names their ids.
    if (source.sync_status == models::SyncStatus::kAuthRequired ||
        source.sync_status == models::SyncStatus::kDisconnected) {
      continue;
    }
    // No list means every source, while an empty list selects none.
    if (source_ids &&
        std::find(source_ids->begin(), source_ids->end(), source.id) == source_ids->end()) {
      continue;
    }
    // Copied before the source is moved, because cloud points into it.
    std::string account_id = cloud->account_id;
    found.push_back({std::move(source), std::move(account_id)});
  }
  return found;
}

}  // namespace kendrivel::search
