#include "util/blocking_pool.h"

#include <exception>

#include <spdlog/spdlog.h>

namespace kendrivel {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  all_exited_.wait(lock, [&] { return threads_.empty(); });
  join_exited(lock);
}

void BlockingPool::post(Task task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  join_exited(lock);
  // Every queued task needs a thread that is free to take it.
  if (queue_.size() <= idle_ || threads_.size() >= options_.max_threads) {
    work_ready_.notify_one();
    return;
  }
  auto self = threads_.emplace(threads_.end());
  // The worker takes the lock before it looks at its own slot, so it sees the assignment.
  *self = std::thread([this, self] { run_worker(self); });
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::run_worker(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = work_ready_.wait_for(lock, options_.idle_timeout,
                                        [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("BlockingPool: a task failed: {}", e.what());
    } catch (...) {
      spdlog::error("BlockingPool: a task failed with an unknown exception");
    }
    task = nullptr;  // release what the task holds before taking the lock again
    lock.lock();
  }
  exited_.push_back(std::move(*self));
  threads_.erase(self);
  if (threads_.empty()) all_exited_.notify_all();
}

void BlockingPool::join_exited(std::unique_lock<std::mutex>& lock) {
  if (exited_.empty()) return;
  std::vector<std::thread> exited = std::move(exited_);
  exited_.clear();
  lock.unlock();
  for (auto& thread : exited) thread.join();
  lock.lock();
}

}  // namespace kendrivel
