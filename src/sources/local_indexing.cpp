#include "sources/local_indexing.h"

#include <spdlog/spdlog.h>

namespace kendrivel::sources {

LocalIndexing::LocalIndexing(EventSink& events)
    : watcher_(
          events, *pool_, [this](int64_t source_id) { request_rescan(source_id); },
          [this](int64_t source_id, const std::vector<std::string>& paths) {
            report_changes(source_id, paths);
          }) {}

LocalIndexing::~LocalIndexing() {
  tasks_.cancel_all();
  watcher_.close();
  {
    MutexLock lock(rescan_mutex_);
    rescan_ = nullptr;
    change_listener_ = nullptr;
  }
  // Runs what is still queued and joins; cancelled runs end at their next check. Those tasks
  // still reach the pool through pool(), so the pointer keeps it until it has ended (reset()
  // would empty the pointer first).
  delete pool_.get();
  (void)pool_.release();
}

void LocalIndexing::set_rescan_handler(std::function<void(int64_t source_id)> handler) {
  MutexLock lock(rescan_mutex_);
  rescan_ = std::move(handler);
}

void LocalIndexing::set_change_listener(indexer::ChangeListener listener) {
  MutexLock lock(rescan_mutex_);
  change_listener_ = std::move(listener);
}

void LocalIndexing::report_changes(int64_t source_id, const std::vector<std::string>& paths) {
  indexer::ChangeListener listener;
  {
    MutexLock lock(rescan_mutex_);
    listener = change_listener_;
  }
  if (listener) listener(source_id, paths);
}

void LocalIndexing::request_rescan(int64_t source_id) {
  std::function<void(int64_t)> handler;
  {
    MutexLock lock(rescan_mutex_);
    handler = rescan_;
  }
  if (handler) {
    handler(source_id);
  } else {
    spdlog::warn("FileWatcher: no rescan available for source {}", source_id);
  }
}

}  // namespace kendrivel::sources
