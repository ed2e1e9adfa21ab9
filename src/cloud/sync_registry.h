// The remote synchronisations in progress, one per cloud or network source, with the
// cancellation token of each. Unlike the index runs of local sources, registering a new run
// replaces the older token without cancelling it. Copies share one map.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/cancellation.h"

namespace kendrivel::cloud {

class SyncCancellationRegistry {
 public:
  SyncCancellationRegistry();

  // Stores a fresh token for the source's new run, replacing (not cancelling) an older one.
  CancellationToken register_sync_task(int64_t source_id);

  // True when a run was registered: its token is cancelled and forgotten. Does not wait.
  bool cancel_sync_task(int64_t source_id);

  // Forgets the source's entry without cancelling it.
  void unregister_sync_task(int64_t source_id);

 private:
  struct State {
    std::mutex mutex;  // guards tasks
    std::unordered_map<int64_t, CancellationToken> tasks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel::cloud
