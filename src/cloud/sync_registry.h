// The remote synchronisations in progress, one per cloud or network source, with the
// cancellation token of each. Unlike the index runs of local sources, registering a new run
// replaces the older token without cancelling it. Copies share one map.
#pragma once

#include "util/cancellation_registry.h"

namespace kendrivel::cloud {

class SyncCancellationRegistry : public CancellationRegistry {
 public:
  SyncCancellationRegistry() : CancellationRegistry(Replaced::kKept) {}
};

}  // namespace kendrivel::cloud
