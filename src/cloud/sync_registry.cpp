/*
 * Keeps one cancellation token per source id in a map guarded by the shared state's mutex.
 * Registering stores a token and hands it to the caller, and cancelling finds it again by the id.
 */
#include "cloud/sync_registry.h"

namespace kendrivel::cloud {

SyncCancellationRegistry::SyncCancellationRegistry() : state_(std::make_shared<State>()) {}

CancellationToken SyncCancellationRegistry::register_sync_task(int64_t source_id) {
  CancellationToken token;
  std::lock_guard lock(state_->mutex);
  state_->tasks.insert_or_assign(source_id, token);
  return token;
}

bool SyncCancellationRegistry::cancel_sync_task(int64_t source_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->tasks.find(source_id);
  if (it == state_->tasks.end()) return false;
  it->second.cancel();
  // With the entry gone, a second cancel of this id answers false until it is registered again.
  state_->tasks.erase(it);
  return true;
}

void SyncCancellationRegistry::unregister_sync_task(int64_t source_id) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.erase(source_id);
}

}  // namespace kendrivel::cloud
