// The contract of a local content-search backend: told which source roots exist and which paths
// below them changed, it answers content and name queries over those roots. Every operation may
// be called from several threads at once and may block; the orchestrator bounds a search with
// its deadline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search/search_types.h"

namespace kendrivel::search {

class SearchBackend {
 public:
  virtual ~SearchBackend() = default;

  // A source root now exists (or moved); the id is the source id as decimal text. Registering
  // a root the backend already holds under that id again is cheap, so every known source may be
  // registered at each start.
  virtual Status register_source(std::string_view source_id, std::string_view root) = 0;
  // The source is gone; an unknown id is no error.
  virtual Status remove_source(std::string_view source_id) = 0;
  // The file watcher saw these absolute paths change below a registered root. `rescan` says
  // that changes were lost and the whole root must be looked at again.
  virtual void paths_changed(std::string_view source_id, const std::vector<std::string>& paths,
                             bool rescan) = 0;
  // Files below the options' scope whose name or content matches the query.
  virtual Result<ContentSearchMatches> search(std::string_view query,
                                              const SearchOptions& options) = 0;
  virtual Result<SearchHealth> health() = 0;
  // The catalogue's index run of a local source began or ended. A backend that reads the same
  // folders for its own index may put its passes off while any run goes, so that the two never
  // compete for the disk and the processors.
  virtual void catalogue_run_started() {}
  virtual void catalogue_run_ended() {}
  // Ends the backend's own background work (an index pass and the programs it runs) and waits
  // for it, before the process leaves; later changes start none.
  virtual void stop() {}
};

}  // namespace kendrivel::search
