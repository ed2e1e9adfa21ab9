// Debounced notification of changes below a folder: every folder of the tree is watched (folders
// that appear later too), and the changed paths are handed over in batches once the debounce
// time has passed. Linux: one inotify instance per notifier, one watch per folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/blocking_pool.h"
#include "util/result.h"

namespace kendrivel::platform {

struct ChangeBatch {
  std::vector<std::string> paths;  // absolute, each path once, in the order first seen
  // The kernel dropped changes: what was missed can only be found by scanning the folder again.
  bool overflowed = false;
};

// Gets each batch, or an error met while watching, one at a time on the notifier's pool thread.
using ChangeHandler = std::function<void(Result<ChangeBatch>)>;

class ChangeNotifier {
 public:
  // Watches the folder (a symbolic link to a folder is followed; links below it are not) and
  // every folder below it. Fails when the folder cannot be watched, and with a text that names
  // the setting to raise when the system's limit of watches or instances is reached. The
  // notifier's loop runs as one long task on the pool.
  static Result<std::unique_ptr<ChangeNotifier>> watch(BlockingPool& pool,
                                                       const std::filesystem::path& folder,
                                                       std::chrono::milliseconds debounce,
                                                       ChangeHandler handler);

  // Stops the notifier; the same as stop().
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Never blocks: the loop ends on its own thread soon after; changes not yet handed over are
  // dropped, and no batch is handed over after this returns unless one was already under way.
  void stop();

  // Whether the notifier still sees every change below the folder: false for good once a folder
  // of the tree could not be watched or listed, the kernel dropped changes, reading them failed,
  // or the watched folder itself was moved or removed. Only a new notifier, which walks the
  // tree again, sees what such a one misses.
  bool complete() const;

  struct Loop;

 private:
  explicit ChangeNotifier(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
  std::shared_ptr<Loop> loop_;
};

}  // namespace kendrivel::platform
