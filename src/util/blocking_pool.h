// The one worker pool: directory walks, index runs, change notifiers, the task runner's tasks,
// and (with a ceiling of one thread per core) the commands. A thread is added whenever every
// thread is busy (up to the ceiling) and leaves after a spell of idleness, so a task that waits
// for another task it posted never starves the pool, and a long-lived task never takes a worker
// from short ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel {

class BlockingPool {
 public:
  using Task = std::move_only_function<void()>;

  struct Options {
    size_t max_threads = 256;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  // Runs every task already queued (and those they post), then joins every thread.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the task on a pool thread. An exception that escapes it is logged and dropped.
  void post(Task task);

  // Runs fn on a pool thread; the future gives its result or rethrows what it threw. Dropping
  // the future neither waits for nor stops the task.
  template <typename Fn>
  auto submit(Fn&& fn) -> std::future<std::invoke_result_t<std::decay_t<Fn>&>> {
    using R = std::invoke_result_t<std::decay_t<Fn>&>;
    std::packaged_task<R()> task(std::forward<Fn>(fn));
    auto future = task.get_future();
    post([task = std::move(task)]() mutable { task(); });
    return future;
  }

  // Threads alive at this moment (busy or idle).
  size_t thread_count() const;

 private:
  void run_worker(std::list<std::thread>::iterator self) EXCLUDES(mutex_);
  // Joins outside the lock, which it takes again before it returns.
  void join_exited() REQUIRES(mutex_);

  const Options options_;
  mutable Mutex mutex_;  // guards every member below
  CondVar work_ready_;
  CondVar all_exited_;
  std::deque<Task> queue_ GUARDED_BY(mutex_);
  std::list<std::thread> threads_ GUARDED_BY(mutex_);   // running workers
  std::vector<std::thread> exited_ GUARDED_BY(mutex_);  // left their loop, not yet joined
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

}  // namespace kendrivel
