#include "persistence/read_pool.h"

#include <algorithm>
#include <thread>

#include <spdlog/spdlog.h>

#include "platform/memory.h"

namespace kendrivel::persistence {

using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(100);
}

ReadPool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->give_back(std::move(entry_));
}

ReadPool::ReadPool(std::filesystem::path file, ReadPoolConfig config, ConnectionSetup setup)
    : file_(std::move(file)), config_(config), setup_(std::move(setup)) {}

Result<std::unique_ptr<ReadPool>> ReadPool::create(std::filesystem::path file,
                                                   ReadPoolConfig config, ConnectionSetup setup) {
  std::unique_ptr<ReadPool> pool(new ReadPool(std::move(file), config, std::move(setup)));
  const auto deadline = SteadyClock::now() + config.connection_timeout;
  for (size_t opened = 0; opened < config.min_idle;) {
    auto entry = pool->open_entry();
    if (entry) {
      MutexLock lock(pool->mutex_);
      pool->idle_.push_back(std::move(*entry));
      ++pool->open_;
      ++opened;
      continue;
    }
    if (SteadyClock::now() + kRetryPause >= deadline) return std::unexpected(pool->timeout_error());
    std::this_thread::sleep_for(kRetryPause);
  }
  return pool;
}

Result<ReadPool::Entry> ReadPool::open_entry() {
  auto connection = Connection::open(file_);
  Status ready = connection ? setup_(*connection) : Status(std::unexpected(connection.error()));
  if (!ready) {
    spdlog::error("ReadPool: failed to open a read connection: {}", ready.error().message());
    MutexLock lock(mutex_);
    last_error_ = ready.error().message();
    return std::unexpected(ready.error());
  }
  auto now = SteadyClock::now();
  return Entry{std::move(*connection), now, now};
}

Error ReadPool::timeout_error() const {
  std::string text = "Connection pool error: timed out waiting for connection";
  MutexLock lock(mutex_);
  if (last_error_) text += ": " + *last_error_;
  return Error(ErrorCode::kUnavailable, text);
}

Result<ReadPool::Lease> ReadPool::checkout() {
  const auto deadline = SteadyClock::now() + config_.connection_timeout;
  MutexLock lock(mutex_);
  // Reads are served in the order they asked: a connection given back goes to the read that has
  // waited longest, never to one that came after it, so a busy pool delays every read alike
  // instead of leaving some to wait over and over.
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  const auto leave_queue = [&]() REQUIRES(mutex_) {
    std::erase(waiting_, ticket);
    returned_.notify_all();
  };
  for (;;) {
    const bool first = waiting_.front() == ticket;
    if (first && !idle_.empty()) {
      Entry entry = std::move(idle_.back());
      idle_.pop_back();
      leave_queue();
      lock.unlock();
      bool expired = SteadyClock::now() - entry.opened_at >= config_.max_lifetime;
      if (!expired && entry.connection.execute_batch("")) return Lease(this, std::move(entry));
      entry.connection = Connection();  // close the stale or broken connection
      lock.lock();
      --open_;
      waiting_.push_front(ticket);
      continue;
    }
    if (first && open_ + opening_ < config_.max_size) {
      ++opening_;
      leave_queue();
      lock.unlock();
      auto entry = open_entry();
      lock.lock();
      --opening_;
      if (entry) {
        ++open_;
        return Lease(this, std::move(*entry));
      }
      if (SteadyClock::now() + kRetryPause >= deadline) break;
      waiting_.push_front(ticket);
      returned_.wait_for(lock, kRetryPause);
      continue;
    }
    if (returned_.wait_until(lock, deadline) == std::cv_status::timeout &&
        (waiting_.front() != ticket || idle_.empty())) {
      break;
    }
  }
  leave_queue();
  lock.unlock();
  return std::unexpected(timeout_error());
}

void ReadPool::give_back(Entry entry) {
  entry.idle_since = SteadyClock::now();
  entry.memory_given_back = false;
  {
    MutexLock lock(mutex_);
    idle_.push_back(std::move(entry));
  }
  // Every waiter looks: only the first in the queue takes it.
  returned_.notify_all();
}

void ReadPool::maintain_once() {
  MutexLock lock(mutex_);
  const auto now = SteadyClock::now();
  std::vector<Entry> retired;
  bool memory_given_back = false;
  std::erase_if(idle_, [&](Entry& entry) {
    bool expired = now - entry.opened_at >= config_.max_lifetime ||
                   now - entry.idle_since >= config_.idle_timeout;
    if (expired) {
      retired.push_back(std::move(entry));
    } else if (!entry.memory_given_back && now - entry.idle_since >= config_.maintenance_interval) {
      // Reads that follow one another find the pages they share in the cache and the mapping;
      // once the reads have paused, both (up to their whole sizes on each connection) are given
      // back.
      entry.connection.release_cache_memory();
      entry.connection.release_mapped_pages();
      entry.memory_given_back = memory_given_back = true;
    }
    return expired;
  });
  open_ -= retired.size();
  lock.unlock();
  memory_given_back = memory_given_back || !retired.empty();
  retired.clear();  // closed outside the lock
  // The freed pages stay in the heaps of the threads that read them until the heaps are trimmed.
  if (memory_given_back) platform::return_free_memory();
  lock.lock();
  while (idle_.size() < config_.min_idle && open_ + opening_ < config_.max_size) {
    ++opening_;
    lock.unlock();
    auto entry = open_entry();
    lock.lock();
    --opening_;
    if (!entry) break;
    ++open_;
    idle_.push_back(std::move(*entry));
    returned_.notify_all();
  }
}

size_t ReadPool::idle_count() const {
  MutexLock lock(mutex_);
  return idle_.size();
}

size_t ReadPool::waiting_count() const {
  MutexLock lock(mutex_);
  return waiting_.size();
}

size_t ReadPool::open_count() const {
  MutexLock lock(mutex_);
  return open_;
}

}  // namespace kendrivel::persistence
