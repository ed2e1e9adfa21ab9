// The index runs in progress, one per local source, with the cancellation token of each. A new
// run of a source cancels and supersedes the older one; commands stop a source's run through its
// token. Copies share one map.
#pragma once

#include "util/cancellation_registry.h"

namespace kendrivel::indexer {

class IndexTaskManager : public CancellationRegistry {
 public:
  IndexTaskManager() : CancellationRegistry(Replaced::kCancelled) {}
};

}  // namespace kendrivel::indexer
