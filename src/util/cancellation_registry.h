// The running tasks of some kind, one per key (a source id), each with its cancellation token:
// the one map that index runs and remote synchronisations keep. Copies share one map.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "util/cancellation.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel {

class CancellationRegistry {
 public:
  // What becomes of a key's older token when a new task of the key registers.
  enum class Replaced { kCancelled, kKept };

  explicit CancellationRegistry(Replaced replaced);

  // Stores a fresh token for the key's new task and returns it.
  CancellationToken register_task(int64_t key);

  // True when a task was registered: its token is cancelled and forgotten. Returns at once: the
  // task stops at its next check.
  bool cancel(int64_t key);

  // Forgets the key's entry without cancelling it.
  void unregister(int64_t key);
  // The same, only while the entry is this token: a task that was replaced passes its own
  // token, so it never removes the entry of the task that replaced it.
  void unregister(int64_t key, const CancellationToken& token);

  // Cancels and forgets every task (at shutdown).
  void cancel_all();

 private:
  struct State {
    explicit State(Replaced r) : replaced(r) {}
    const Replaced replaced;
    Mutex mutex;  // guards tasks
    std::unordered_map<int64_t, CancellationToken> tasks GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

}  // namespace kendrivel
