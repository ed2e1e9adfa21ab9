// The local content index on Linux: Recoll (recollindex and recollq, no daemon), with its
// configuration and index in a folder of ours. Source roots become its top folders; the first
// index of a root, and the updates of the watcher's changed paths, run one at a time in the
// background, put off while the catalogue indexes a source. Searches read the index while it is
// being updated. A root registered again unchanged is not read again: it is in the index, and
// the pass of the start keeps it current.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "search/backend.h"
#include "util/blocking_pool.h"
#include "util/cancellation.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel::search {

struct RecollPrograms {
  std::string indexer = "recollindex";
  std::string query = "recollq";
};

class RecollBackend final : public SearchBackend {
 public:
  // Keeps its configuration, its list of roots and the index in `config_dir` (created when
  // missing). Roots known from an earlier run are brought up to date in the background.
  explicit RecollBackend(std::filesystem::path config_dir, RecollPrograms programs = {});
  // Stops a running index update and waits for the background work.
  ~RecollBackend() override;
  void stop() override;

  Status register_source(std::string_view source_id, std::string_view root) override;
  Status remove_source(std::string_view source_id) override;
  void paths_changed(std::string_view source_id, const std::vector<std::string>& paths,
                     bool rescan) override;
  Result<ContentSearchMatches> search(std::string_view query,
                                      const SearchOptions& options) override;
  Result<SearchHealth> health() override;
  // Queued passes wait while a catalogue run goes; one already running finishes.
  void catalogue_run_started() override;
  void catalogue_run_ended() override;

  // Waits until no index work is queued or running; false when the time passed first.
  bool wait_until_idle(std::chrono::milliseconds timeout);

 private:
  struct Work {
    bool full_pass = false;              // walk every root (and purge what is gone)
    std::vector<std::string> changed{};  // single paths to update
    bool empty() const { return !full_pass && changed.empty(); }
  };

  std::filesystem::path conf_file() const { return config_dir_ / "recoll.conf"; }
  std::filesystem::path db_dir() const { return config_dir_ / "xapiandb"; }
  // Writes recoll.conf and the list of roots from roots_.
  Status save_roots_locked() REQUIRES(mutex_);
  // Queues work and starts the background run unless one is going.
  void schedule_locked(Work work) REQUIRES(mutex_);
  void run_queued();
  Status run_full_pass();
  Status update_paths(const std::vector<std::string>& paths);
  Status run_indexer(std::vector<std::string> arguments, bool report_progress);

  const std::filesystem::path config_dir_;
  const RecollPrograms programs_;
  CancellationToken stop_;
  Mutex mutex_;  // guards every member below, and the files of config_dir_
  CondVar idle_;
  std::map<std::string, std::string, std::less<>> roots_ GUARDED_BY(mutex_);  // id -> root
  Work queued_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
  int catalogue_runs_ GUARDED_BY(mutex_) = 0;  // catalogue index runs going now
  bool last_run_failed_ GUARDED_BY(mutex_) = false;
  // The background runs; declared last, so that it is joined before the members go.
  BlockingPool pool_{BlockingPool::Options{1, std::chrono::milliseconds(1000)}};
};

}  // namespace kendrivel::search
