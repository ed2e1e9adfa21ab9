// The index runs in progress, one per local source, with the cancellation token of each. A new
// run of a source supersedes the older one; commands stop a source's run through its token.
// Copies share one map.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/cancellation.h"

namespace kendrivel::indexer {

class IndexTaskManager {
 public:
  IndexTaskManager();

  // Cancels the run registered for the source, if any, and registers a fresh token for the new
  // run, which it returns.
  CancellationToken register_index_task(int64_t source_id);

  // Cancels the source's run and forgets it. Returns at once: the run stops at its next check.
  void cancel_index_task(int64_t source_id);

  // Forgets a finished run without cancelling it. A run that was superseded passes its own
  // token, so it never removes the entry of the run that replaced it.
  void unregister_index_task(int64_t source_id, const CancellationToken& token);

  // Cancels and forgets every run (at shutdown).
  void cancel_all();

 private:
  struct State {
    std::mutex mutex;  // guards tasks
    std::unordered_map<int64_t, CancellationToken> tasks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::indexer
