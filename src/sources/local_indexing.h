// The background side of local sources, one per process: the pool that index runs, walks and
// folder watches run on, the registry of running index runs, the per-source run slots and the
// file watcher. Commands and tasks reach it through their SourceContext.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "indexer/task_manager.h"
#include "indexer/watcher.h"
#include "sources/run_slots.h"
#include "util/blocking_pool.h"
#include "util/event_sink.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::sources {

class LocalIndexing {
 public:
  // The watcher reports to `events`, which must outlive this object.
  explicit LocalIndexing(EventSink& events);
  // Cancels the running index runs, stops every watch and waits for the pool's tasks.
  ~LocalIndexing();
  LocalIndexing(const LocalIndexing&) = delete;
  LocalIndexing& operator=(const LocalIndexing&) = delete;

  BlockingPool& pool() { return *pool_; }
  indexer::IndexTaskManager& tasks() { return tasks_; }
  indexer::FileWatcher& watcher() { return watcher_; }
  const SourceRunSlots& run_slots() const { return run_slots_; }

  // Who is told when a watched source lost changes (the kernel's queue overflowed) and must be
  // read again; until one is set such a source is only logged.
  void set_rescan_handler(std::function<void(int64_t source_id)> handler);
  // Who else is told the changed paths of every watched batch (content search, say).
  void set_change_listener(indexer::ChangeListener listener);

 private:
  void request_rescan(int64_t source_id);
  void report_changes(int64_t source_id, const std::vector<std::string>& paths);

  // Emptied and joined first in the destructor, while the members its tasks use still exist.
  std::unique_ptr<BlockingPool> pool_ = std::make_unique<BlockingPool>();
  indexer::IndexTaskManager tasks_;
  SourceRunSlots run_slots_;
  Mutex rescan_mutex_;  // guards rescan_ and change_listener_
  std::function<void(int64_t)> rescan_ GUARDED_BY(rescan_mutex_);
  indexer::ChangeListener change_listener_ GUARDED_BY(rescan_mutex_);
  indexer::FileWatcher watcher_;
};

}  // namespace kendrivel::sources
