// The file watcher: follows the folders of local sources while the application runs and tells
// the interface what changed there ("file-changes"), so that the catalogue can catch up without
// a new index run. It never writes to the catalogue itself. Copies share the watched sources.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "indexer/ignore_rules.h"
#include "platform/change_notifier.h"
#include "util/blocking_pool.h"
#include "util/event_sink.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace kendrivel::indexer {

inline constexpr std::chrono::milliseconds kWatchDebounce{300};

// Told the id of a source whose changes were lost (the kernel's queue overflowed), so that the
// source is scanned again.
using RescanRequest = std::function<void(int64_t source_id)>;
// Told every batch of changed paths of a source as the notifier reports it, beside the event.
using ChangeListener =
    std::function<void(int64_t source_id, const std::vector<std::string>& paths)>;

class FileWatcher {
 public:
  // The sink and the pool must outlive the watcher and every task it posted.
  FileWatcher(EventSink& events, BlockingPool& pool, RescanRequest on_lost_changes = {},
              ChangeListener on_changes = {});

  // Starts watching the source's folder, or replaces the source's watch. A watch of the same
  // folder with the same patterns that still sees every change is kept: making it again would
  // walk every folder of the tree, and for a moment hold two watches of it, after every refresh.
  // On failure (the notifier's own text) an older watch of the source stays in place.
  Status watch_source(int64_t source_id, const std::string& folder,
                      const std::vector<std::string>& ignore_patterns);

  // Stops and forgets the source's watch, if any. Never blocks.
  void unwatch_source(int64_t source_id);

  // Stops every watch and refuses new ones, so that nothing posts to the pool any more.
  void close();

 private:
  struct State {
    EventSink& events;
    BlockingPool& pool;
    RescanRequest on_lost_changes;
    ChangeListener on_changes;
    // One source's watch and what it was made for.
    struct Watch {
      std::string root;
      std::vector<std::string> ignore_patterns;
      std::unique_ptr<platform::ChangeNotifier> notifier;
    };
    Mutex mutex;  // guards watches and closed
    std::unordered_map<int64_t, Watch> watches GUARDED_BY(mutex);
    bool closed GUARDED_BY(mutex) = false;
  };
  std::shared_ptr<State> state_;
};

// What one watched source reports for a batch of changed paths: hidden and ignored paths left
// out, changes inside a bundle folded into one change of the bundle. `ignore` is null when the
// source has no patterns. Emits "file-changes" unless nothing is left.
void handle_watch_events(EventSink& events, int64_t source_id, const std::string& folder,
                         const IgnoreRules* ignore, const platform::ChangeBatch& batch);

}  // namespace kendrivel::indexer
