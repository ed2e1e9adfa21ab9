// The pool of read-only catalogue connections: at most six, two kept idle, an 8 s wait at
// check-out, connections tested at check-out and retired after their lifetime or idle time by
// the upkeep its owner runs every maintenance interval.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "persistence/sqlite.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::persistence {

struct ReadPoolConfig {
  size_t max_size = 6;
  size_t min_idle = 2;
  std::chrono::milliseconds connection_timeout{8000};
  std::chrono::seconds max_lifetime{1800};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds maintenance_interval{30};
};

// Runs on every new connection before the pool hands it out; a failure discards it.
using ConnectionSetup = std::function<Status(Connection&)>;

class ReadPool {
 public:
  struct Entry {
    Connection connection;
    std::chrono::steady_clock::time_point opened_at;
    std::chrono::steady_clock::time_point idle_since;
    bool memory_given_back = false;  // since it was last given back to the pool
  };

  // A checked-out connection; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(ReadPool* pool, Entry entry) : pool_(pool), entry_(std::move(entry)) {}
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), entry_(std::move(other.entry_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& connection() { return entry_.connection; }

   private:
    ReadPool* pool_;
    Entry entry_;
  };

  // Opens the pool and waits up to the connection timeout for its minimum idle connections.
  static Result<std::unique_ptr<ReadPool>> create(std::filesystem::path file, ReadPoolConfig config,
                                                  ConnectionSetup setup);

  // One round of upkeep: retires the idle connections past their lifetime or idle time,
  // empties the page cache of those idle for a maintenance interval, then opens connections
  // until the minimum is idle again (while the pool has room).
  void maintain_once();

  // Waits up to the connection timeout for a tested connection; reads that wait are served in
  // the order they came.
  Result<Lease> checkout();

  size_t idle_count() const;
  size_t open_count() const;
  size_t waiting_count() const;

 private:
  ReadPool(std::filesystem::path file, ReadPoolConfig config, ConnectionSetup setup);
  Result<Entry> open_entry();
  void give_back(Entry entry);
  Error timeout_error() const;

  const std::filesystem::path file_;
  const ReadPoolConfig config_;
  const ConnectionSetup setup_;

  mutable Mutex mutex_;  // guards everything below
  CondVar returned_;
  std::vector<Entry> idle_ GUARDED_BY(mutex_);
  size_t open_ GUARDED_BY(mutex_) = 0;     // connections that exist, idle or leased
  size_t opening_ GUARDED_BY(mutex_) = 0;  // connections being opened right now
  std::deque<uint64_t> waiting_ GUARDED_BY(mutex_);  // the reads waiting, in the order they came
  uint64_t next_ticket_ GUARDED_BY(mutex_) = 0;
  std::optional<std::string> last_error_ GUARDED_BY(mutex_);
};

}  // namespace kendrivel::persistence
