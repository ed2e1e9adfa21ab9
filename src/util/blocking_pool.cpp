#include "util/blocking_pool.h"

#include <exception>

#include <spdlog/spdlog.h>

namespace kendrivel {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  MutexLock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  all_exited_.wait(lock, [&]() REQUIRES(mutex_) { return threads_.empty(); });
  join_exited();
}

void BlockingPool::post(Task task) {
  MutexLock lock(mutex_);
  queue_.push_back(std::move(task));
  join_exited();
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
  MutexLock lock(mutex_);
  return threads_.size();
}

void BlockingPool::run_worker(std::list<std::thread>::iterator self) {
  MutexLock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = work_ready_.wait_for(lock, options_.idle_timeout, [&]() REQUIRES(mutex_) {
        return !queue_.empty() || stopping_;
      });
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

void BlockingPool::join_exited() {
  if (exited_.empty()) return;
  std::vector<std::thread> exited = std::move(exited_);
  exited_.clear();
  mutex_.unlock();
  for (auto& thread : exited) thread.join();
  mutex_.lock();
}

}  // namespace kendrivel
