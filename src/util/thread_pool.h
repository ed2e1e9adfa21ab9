// A fixed set of worker threads that run posted tasks: the asynchronous runtime of commands and
// other background work. A task that throws is logged and does not take its worker down.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/thread_pool.hpp>

namespace kendrivel {

class ThreadPool {
 public:
  // `name` prefixes the log line of a task that throws.
  ThreadPool(std::string name, size_t threads);
  // Waits for every posted task to finish.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the task on one of the workers, in no particular order with other tasks.
  void post(std::function<void()> task);

  // Waits for every posted task to finish; later posts are not run.
  void join();

  // The number of workers for `n` requested threads: n, or the number of cores when 0.
  static size_t worker_count(size_t n);

 private:
  std::string name_;
  boost::asio::thread_pool pool_;
};

}  // namespace kendrivel
