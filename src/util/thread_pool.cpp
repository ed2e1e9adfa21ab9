#include "util/thread_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>

#include "util/log.h"

namespace kendrivel {

ThreadPool::ThreadPool(std::string name, size_t threads)
    : name_(std::move(name)), pool_(worker_count(threads)) {}

ThreadPool::~ThreadPool() { pool_.join(); }

size_t ThreadPool::worker_count(size_t n) {
  if (n > 0) return n;
  return std::max<size_t>(2, std::thread::hardware_concurrency());
}

void ThreadPool::post(std::function<void()> task) {
  boost::asio::post(pool_, [this, task = std::move(task)] {
    // An exception leaving a worker would end the process; the task's owner reports its own
    // failures, so this is the last line of defence.
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("{}: task failed: {}", name_, e.what());
    } catch (...) {
      spdlog::error("{}: task failed with an unknown exception", name_);
    }
  });
}

void ThreadPool::join() { pool_.join(); }

}  // namespace kendrivel
