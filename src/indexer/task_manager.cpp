/*
 * Keeps one cancellation token per source id in a mutex-guarded map: registering a source again
 * cancels the token it replaces, and unregistering removes an entry only while it still holds the
 * caller's token.
 */
#include "indexer/task_manager.h"

namespace kendrivel::indexer {

IndexTaskManager::IndexTaskManager() : state_(std::make_shared<State>()) {}

CancellationToken IndexTaskManager::register_index_task(int64_t source_id) {
  CancellationToken token;
  std::lock_guard lock(state_->mutex);
  auto [it, inserted] = state_->tasks.try_emplace(source_id, token);
  if (!inserted) {
    it->second.cancel();
    it->second = token;
  }
  return token;
}

void IndexTaskManager::cancel_index_task(int64_t source_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->tasks.find(source_id);
  if (it == state_->tasks.end()) return;
  it->second.cancel();
  state_->tasks.erase(it);
}

void IndexTaskManager::unregister_index_task(int64_t source_id, const CancellationToken& token) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->tasks.find(source_id);
  // A superseded run that ends late brings a token other than the stored one, so the newer run's
  // entry stays.
  if (it != state_->tasks.end() && it->second.same_as(token)) state_->tasks.erase(it);
}

void IndexTaskManager::cancel_all() {
  std::lock_guard lock(state_->mutex);
  for (auto& [source_id, token] : state_->tasks) token.cancel();
  state_->tasks.clear();
}

}  // namespace kendrivel::indexer
