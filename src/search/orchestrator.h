// The shared state of search: the local content-search backend and the roots of the sources,
// by source id. A local search runs under a deadline; its hits are attributed to their sources,
// duplicates merged (a name match wins), sorted and cut. Copies share the backend and the map.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/source.h"
#include "persistence/store.h"
#include "search/backend.h"
#include "util/blocking_pool.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::search {

inline constexpr std::chrono::seconds kLocalSearchDeadline{15};

using SourceRoots = std::map<std::string, std::string, std::less<>>;

class SearchOrchestrator {
 public:
  // Without a backend: registrations are kept, and searches fail as unavailable.
  SearchOrchestrator();
  explicit SearchOrchestrator(std::shared_ptr<SearchBackend> backend,
                              std::chrono::seconds deadline = kLocalSearchDeadline);

  // Records (or replaces) the root of a source, then tells the backend; a backend failure
  // leaves the map changed.
  Status register_source(std::string_view source_id, std::string_view root) const;
  // Forgets the source (an unknown id is no error), then tells the backend.
  Status remove_source(std::string_view source_id) const;
  // Hands the watcher's changes of a source to the backend.
  void paths_changed(std::string_view source_id, const std::vector<std::string>& paths,
                     bool rescan) const;
  // Tells the backend that a catalogue index run began or ended (see SearchBackend).
  void catalogue_run_started() const;
  void catalogue_run_ended() const;

  // The backend's hits, attributed, merged, sorted by the options and cut to max_results. A
  // backend that does not answer within the deadline is abandoned: Timeout, and a warning.
  Result<ContentSearchMatches> search(std::string_view query, const SearchOptions& options) const;
  Result<SearchHealth> health() const;
  // Stops the backend's background work and waits for it (see SearchBackend::stop).
  void stop() const;

  std::optional<std::string> root_of(std::string_view source_id) const;

 private:
  struct State {
    std::shared_ptr<SearchBackend> backend;
    std::chrono::seconds deadline;
    mutable SharedMutex mutex;  // guards roots
    SourceRoots roots GUARDED_BY(mutex);
    // Runs each search, so that the caller can stop waiting for it; declared last, so that it
    // finishes abandoned searches before the rest goes.
    BlockingPool pool;
  };
  std::shared_ptr<State> state_;
};

// The id of the source whose root text is the longest byte prefix of the path; empty when none.
std::string source_for_path(std::string_view path, const SourceRoots& roots);

// Stable: DateModified newest first, Name by lower-cased file name, Size largest first.
void sort_search_matches(ContentSearchMatches& matches, models::SortOrder order);

struct LocalSearchOutcome {
  ContentSearchMatches matches;
  bool timed_out = false;
};
// A timeout is an empty list that timed out; any other error, its text.
Result<LocalSearchOutcome> local_search_outcome(Result<ContentSearchMatches> result);

struct CloudSearchSource {
  models::Source source;
  std::string account_id;
};
// The visible cloud sources that may be searched (not auth_required), in name order; with ids,
// only those.
Result<std::vector<CloudSearchSource>> cloud_sources_for_search(
    const persistence::Database& db, const std::optional<std::vector<int64_t>>& source_ids);

}  // namespace kendrivel::search
