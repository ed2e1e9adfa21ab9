// The background tasks around one index run of a local source: the run is registered (which
// cancels an older run of the source), waits until that older run has stopped, walks the
// folder, and its outcome becomes the source's status, its count, a final progress event and,
// after a success, a new watch of the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/local_sources.h"

namespace kendrivel::sources {

enum class IndexTaskKind {
  kFirstIndex,      // a new source
  kPatternReindex,  // after its ignore patterns changed
  kRefresh,         // refresh_source
  kResync,          // force_full_resync
  kStartupRefresh,  // startup_sync: also cancels the older run and sets the status idle itself
};

struct LocalIndexJob {
  int64_t source_id = 0;
  std::string root;
  std::vector<std::string> ignore_patterns;
};

// Runs the task on the calling thread to its end; true when the run succeeded. Never fails as a
// whole: a failed run is logged and leaves the status "error".
bool run_local_index_task(const SourceContext& context, IndexTaskKind kind,
                          const LocalIndexJob& job);

// Tells the content index that a catalogue run is coming or going, for as long as it lives: its
// passes read the same folders, so they wait until no run is left (see SearchBackend).
class CatalogueRunNotice {
 public:
  explicit CatalogueRunNotice(const search::SearchOrchestrator& search);
  ~CatalogueRunNotice();
  CatalogueRunNotice(const CatalogueRunNotice&) = delete;
  CatalogueRunNotice& operator=(const CatalogueRunNotice&) = delete;

 private:
  search::SearchOrchestrator search_;  // a copy shares the backend
};

// run_local_index_task on the indexing pool; nobody waits for it.
void start_local_index_task(const SourceContext& context, IndexTaskKind kind, LocalIndexJob job);

}  // namespace kendrivel::sources
