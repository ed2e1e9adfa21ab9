#include "operations/lock.h"

#include <condition_variable>
#include <mutex>

namespace kendrivel::operations {

struct LockManager::Permit::State {
  std::mutex mutex;  // guards held
  std::condition_variable released;
  bool held = false;
};

LockManager::LockManager() : state_(std::make_shared<Permit::State>()) {}

LockManager::Permit::Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}

LockManager::Permit::~Permit() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  state_->released.notify_one();
}

LockManager::Permit LockManager::acquire() const {
  std::unique_lock lock(state_->mutex);
  state_->released.wait(lock, [&] { return !state_->held; });
  state_->held = true;
  return Permit(state_);
}

std::optional<LockManager::Permit> LockManager::try_acquire(
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->released.wait_for(lock, timeout, [&] { return !state_->held; })) return std::nullopt;
  state_->held = true;
  return Permit(state_);
}

}  // namespace kendrivel::operations
