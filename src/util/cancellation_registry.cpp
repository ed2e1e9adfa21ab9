/*
 * Maps each key to the token of its latest task, with one mutex around every access. Cancelling
 * raises the token's shared flag, which a task holding a copy sees at its next check.
 */
#include "util/cancellation_registry.h"

namespace kendrivel {

CancellationRegistry::CancellationRegistry(Replaced replaced)
    : state_(std::make_shared<State>(replaced)) {}

CancellationToken CancellationRegistry::register_task(int64_t key) {
  CancellationToken token;
  MutexLock lock(state_->mutex);
  auto [it, inserted] = state_->tasks.try_emplace(key, token);
  if (!inserted) {
    if (state_->replaced == Replaced::kCancelled) it->second.cancel();
    // Happens under either policy: with kKept the older task runs on, but cancel(key) no longer
    // reaches it.
    it->second = token;
  }
  return token;
}

bool CancellationRegistry::cancel(int64_t key) {
  MutexLock lock(state_->mutex);
  auto it = state_->tasks.find(key);
  if (it == state_->tasks.end()) return false;
  it->second.cancel();
  // With the entry gone, a second cancel of the key returns false until it registers again.
  state_->tasks.erase(it);
  return true;
}

void CancellationRegistry::unregister(int64_t key) {
  MutexLock lock(state_->mutex);
  state_->tasks.erase(key);
}

void CancellationRegistry::unregister(int64_t key, const CancellationToken& token) {
  MutexLock lock(state_->mutex);
  auto it = state_->tasks.find(key);
  if (it != state_->tasks.end() && it->second.same_as(token)) state_->tasks.erase(it);
}

void CancellationRegistry::cancel_all() {
  MutexLock lock(state_->mutex);
  for (auto& [key, token] : state_->tasks) token.cancel();
  state_->tasks.clear();
}

}  // namespace kendrivel
