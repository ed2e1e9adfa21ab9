#include "operations/lock.h"

#include <algorithm>
#include <deque>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::operations {

struct LockManager::Permit::State {
  Mutex mutex;  // guards held, waiting and next_ticket
  CondVar changed;
  bool held GUARDED_BY(mutex) = false;
  // Tickets in the order their holders asked.
  std::deque<uint64_t> waiting GUARDED_BY(mutex);
  uint64_t next_ticket GUARDED_BY(mutex) = 0;

  bool my_turn(uint64_t ticket) const REQUIRES(mutex) { return !held && waiting.front() == ticket; }
  // Takes the permit for the first waiter.
  void take() REQUIRES(mutex) {
    waiting.pop_front();
    held = true;
  }
};

LockManager::LockManager() : state_(std::make_shared<Permit::State>()) {}

LockManager::Permit::Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}

LockManager::Permit::~Permit() {
  if (!state_) return;
  {
    MutexLock lock(state_->mutex);
    state_->held = false;
  }
  state_->changed.notify_all();
}

LockManager::Permit LockManager::acquire() const {
  MutexLock lock(state_->mutex);
  const uint64_t ticket = state_->next_ticket++;
  state_->waiting.push_back(ticket);
  state_->changed.wait(lock, [&]() REQUIRES(state_->mutex) { return state_->my_turn(ticket); });
  state_->take();
  return Permit(state_);
}

std::optional<LockManager::Permit> LockManager::acquire(
    const CancellationToken& cancel, const std::function<void()>& on_wait) const {
  // A cancel raises no notice of its own here, so the wait looks at the token this often.
  constexpr std::chrono::milliseconds kCancelCheck{50};
  MutexLock lock(state_->mutex);
  const uint64_t ticket = state_->next_ticket++;
  state_->waiting.push_back(ticket);
  if (!state_->my_turn(ticket) && on_wait) {
    lock.unlock();
    on_wait();
    lock.lock();
  }
  while (true) {
    if (cancel.is_cancelled()) {
      state_->waiting.erase(std::find(state_->waiting.begin(), state_->waiting.end(), ticket));
      lock.unlock();
      state_->changed.notify_all();  // the waiter behind this one may be first now
      return std::nullopt;
    }
    if (state_->my_turn(ticket)) break;
    state_->changed.wait_for(lock, kCancelCheck);
  }
  state_->take();
  return Permit(state_);
}

std::optional<LockManager::Permit> LockManager::try_acquire(
    std::chrono::milliseconds timeout) const {
  MutexLock lock(state_->mutex);
  const uint64_t ticket = state_->next_ticket++;
  state_->waiting.push_back(ticket);
  if (!state_->changed.wait_for(
          lock, timeout, [&]() REQUIRES(state_->mutex) { return state_->my_turn(ticket); })) {
    state_->waiting.erase(std::find(state_->waiting.begin(), state_->waiting.end(), ticket));
    lock.unlock();
    state_->changed.notify_all();  // the waiter behind this one may be first now
    return std::nullopt;
  }
  state_->take();
  return Permit(state_);
}

size_t LockManager::waiting() const {
  MutexLock lock(state_->mutex);
  return state_->waiting.size();
}

}  // namespace kendrivel::operations
