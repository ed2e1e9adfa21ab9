/*
 * Keeps the busy source ids in one mutex-guarded set, with waiters blocked on a shared condition
 * variable.
 */
#include "sources/run_slots.h"

namespace kendrivel::sources {

SourceRunSlots::Claim::~Claim() {
  if (!state_) return;  // moved from
  {
    MutexLock lock(state_->mutex);
    state_->busy.erase(source_id_);
  }
  // Wakes all waiters, since they may be waiting for different sources.
  state_->released.notify_all();
}

SourceRunSlots::Claim SourceRunSlots::acquire(int64_t source_id) const {
  MutexLock lock(state_->mutex);
  state_->released.wait(
      lock, [&]() REQUIRES(state_->mutex) { return !state_->busy.contains(source_id); });
  state_->busy.insert(source_id);
  return Claim(state_, source_id);
}

}  // namespace kendrivel::sources
