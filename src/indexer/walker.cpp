#include "indexer/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "indexer/ignore_rules.h"
#include "indexer/indexing_progress.h"
#include "models/event_names.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/thread_annotations.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

constexpr uint64_t kWarningLimit = 50;
// Entries a worker gathers before it hands them to the queue in one go.
constexpr size_t kSendBatch = 256;

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of a name, unless that dot is the name's first character.
std::optional<std::string_view> raw_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds < 1.0) return fmt::format("{:.1f}ms", seconds * 1000.0);
  return fmt::format("{:.3f}s", seconds);
}

void log_suppression_notice(std::string_view kind) {
  spdlog::warn(
      "walk: more than {} {} entries — suppressing further per-entry messages; the exact total "
      "is logged when the walk finishes",
      kWarningLimit, kind);
}

// Counts one entry of a kind and logs it while fewer than kWarningLimit were logged before;
// the increment's previous value decides, so exactly one racing worker logs the notice.
template <typename... Args>
void count_and_warn(std::atomic<uint64_t>& counter, std::string_view kind,
                    fmt::format_string<Args...> format, Args&&... args) {
  uint64_t previous = counter.fetch_add(1, std::memory_order_relaxed);
  if (previous < kWarningLimit) {
    spdlog::warn(format, std::forward<Args>(args)...);
  } else if (previous == kWarningLimit) {
    log_suppression_notice(kind);
  }
}

// What the walk reads of an entry: its type, size and modification time, and nothing else, so
// that the file system need not fill in the rest.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;

struct Metadata {
  unsigned char type = DT_UNKNOWN;
  uint64_t size = 0;
  int64_t modified_at = 0;  // whole Unix seconds; 0 before 1970
};

// Reads the entry `name` of the open folder; follow_link reads a symbolic link's target.
// Cached attributes are good enough for a catalogue (no sync with a network file system's
// server) and an automount point is recorded, never mounted.
bool read_metadata(int dir_fd, const char* name, bool follow_link, Metadata& out) {
  struct statx facts;
  const int flags = AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT | (follow_link ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(dir_fd, name, flags, kStatxMask, &facts) != 0) return false;
  out.type = static_cast<unsigned char>(IFTODT(facts.stx_mode));
  out.size = facts.stx_size;
  out.modified_at = facts.stx_mtime.tv_sec < 0 ? 0 : facts.stx_mtime.tv_sec;
  return true;
}

// The extension as stored: lower case, with a quick path for the usual ASCII text.
std::string lower_extension(std::string_view extension) {
  if (!std::all_of(extension.begin(), extension.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return unicode_lower(extension);
  }
  std::string lowered(extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The entry of a file whose name is valid UTF-8 and whose path is already catalogue text.
WalkEntry file_entry(std::string_view name, std::string path, const Metadata& metadata) {
  WalkEntry entry;
  entry.name = std::string(name);
  if (auto extension = raw_extension(name)) entry.extension = lower_extension(*extension);
  entry.path = std::move(path);
  entry.size = metadata.size;
  entry.modified_at = metadata.modified_at;
  entry.is_hidden = !name.empty() && name.front() == '.';
  return entry;
}

// How one walk runs: its root, what it leaves out and how many workers list folders.
struct WalkConfig {
  std::string root;
  IgnoreRules ignore;
  bool include_hidden = false;
  size_t threads = 1;
  std::atomic<uint64_t>* progress = nullptr;
};

WalkConfig walk_config(const WalkOptions& options, const std::string& root) {
  WalkConfig config;
  config.root = root;
  config.ignore = IgnoreRules::compile(options.ignore_patterns);
  config.include_hidden = options.index_hidden_files;
  config.progress = options.progress;
  unsigned cores = std::thread::hardware_concurrency();
  config.threads = cores == 0 ? 1 : std::min<size_t>(cores, 12);
  return config;
}

// The entries one worker found, handed to the caller together.
using EntryBatch = std::vector<WalkEntry>;

// The shared state of one walk's workers. The folder stack is the work: a worker takes a
// folder, lists it, and puts the folders it finds back. Paths below the root are the root's
// text, "/" and the names, so an entry's path relative to the root is the tail of its path.
class ParallelWalk {
 public:
  ParallelWalk(const WalkConfig& config, BoundedQueue<EntryBatch>& batches,
               std::atomic<bool>& stop, std::atomic<uint64_t>& skipped,
               std::atomic<uint64_t>& unclassified)
      : config_(config),
        batches_(batches),
        stop_(stop),
        skipped_(skipped),
        unclassified_(unclassified),
        root_is_text_(is_valid_utf8(config.root)),
        relative_from_(config.root.size() + (config.root.ends_with('/') ? 0 : 1)),
        folders_(text_of(config.root)) {}

  ~ParallelWalk() { join(); }
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // Starts the workers; the last one to finish closes the batch queue. The workers are threads
  // of the walk's own, not tasks of the process's runner: they share one stack of folders and
  // wait on one another for work until all are idle, so all of them must run at once, for the
  // whole walk, which a shared pool cannot promise. Starting them costs about a millisecond per
  // walk, which the walker benchmark (bench/walk_compare.sh) measures with the walk. The caller
  // receives the batches on its own thread meanwhile; it needs no thread of its own to start
  // and join the workers.
  void start() {
    {
      MutexLock lock(work_mutex_);
      work_.push_back({config_.root, true});
    }
    running_ = config_.threads;
    for (size_t i = 0; i < config_.threads; ++i) {
      try {
        workers_.emplace_back([this] { work_loop(); });
      } catch (const std::exception& e) {
        record_failure(fmt::format("failed to start walker threads: {}", e.what()));
        finish_workers(config_.threads - i);
        return;
      }
    }
  }

  void join() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  WalkFolders take_folders() {
    MutexLock lock(folders_mutex_);
    return std::move(folders_);
  }

  std::optional<std::string> failure() {
    MutexLock lock(work_mutex_);
    return failure_;
  }

 private:
  // A folder still to be listed, by its path for the system and its number among the folders.
  struct FolderJob {
    std::string path;
    bool is_root = false;
    uint32_t number = WalkFolders::kRoot;
  };

  void finish_workers(size_t count) {
    if (running_.fetch_sub(count) == count) batches_.close_senders();
  }

  void record_failure(std::string message) {
    MutexLock lock(work_mutex_);
    if (!failure_) failure_ = std::move(message);
    quit_ = true;
    work_ready_.notify_all();
  }

  // One worker: takes folders until none are left. Its entries go out in batches of
  // kSendBatch, gathered over the folders it lists; before it waits for more work it hands over
  // what it holds, so the caller never waits for entries an idle worker keeps.
  void work_loop() {
    try {
      EntryBatch batch;
      batch.reserve(kSendBatch);
      for (;;) {
        FolderJob job;
        {
          MutexLock lock(work_mutex_);
          if (!quit_ && work_.empty() && !batch.empty()) {
            lock.unlock();
            const bool sent = send(batch);
            lock.lock();
            if (!sent) quit_ = true;
          }
          work_ready_.wait(
              lock, [&]() REQUIRES(work_mutex_) { return quit_ || !work_.empty() || busy_ == 0; });
          if (quit_ || work_.empty()) {
            work_ready_.notify_all();
            break;
          }
          job = std::move(work_.back());
          work_.pop_back();
          ++busy_;
        }
        std::vector<FolderJob> found;
        bool keep_going = list_folder(job, batch, found);
        MutexLock lock(work_mutex_);
        --busy_;
        if (!keep_going) quit_ = true;
        for (FolderJob& next : found) work_.push_back(std::move(next));
        work_ready_.notify_all();
      }
    } catch (const std::exception& e) {
      record_failure(fmt::format("walker thread failed: {}", e.what()));
    }
    finish_workers(1);
  }

  std::string_view relative_of(std::string_view path) const {
    return path.size() > relative_from_ ? path.substr(relative_from_) : std::string_view();
  }

  // The catalogue text of a path below the root: its names are valid UTF-8, so it is already
  // text when the root is.
  std::string text_of(std::string path) const {
    return root_is_text_ ? std::move(path) : to_slash_path(path);
  }

  std::string output_path(std::string_view path) const { return text_of(std::string(path)); }

  void warn_unreadable(std::string_view path, int error) {
    count_and_warn(skipped_, "unreadable", "walk: cannot read entry — not indexed: {}: {}",
                   output_path(path), std::strerror(error));
  }

  // Lists one folder; false when the walk must end (stop flag, closed queue).
  bool list_folder(const FolderJob& job, EntryBatch& batch, std::vector<FolderJob>& found) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (job.is_root ? 0 : O_NOFOLLOW);
    int fd = open(job.path.c_str(), flags);
    if (fd < 0) {
      warn_unreadable(job.path, errno);
      return true;
    }
    bool keep_going = true;
    alignas(struct dirent64) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = getdents64(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        warn_unreadable(job.path, errno);
        break;
      }
      for (ssize_t offset = 0; offset < n && keep_going;) {
        auto* record = reinterpret_cast<struct dirent64*>(buffer + offset);
        offset += record->d_reclen;
        keep_going = visit(fd, job, record->d_name, record->d_type, batch, found);
        if (keep_going && batch.size() >= kSendBatch) keep_going = send(batch);
      }
      if (!keep_going) break;
    }
    close(fd);
    return keep_going && number_folders(job, found);
  }

  // Adds the folders found in `parent` to the walk's folders, each numbered for its own listing.
  bool number_folders(const FolderJob& parent, std::vector<FolderJob>& found) {
    if (found.empty()) return true;
    MutexLock lock(folders_mutex_);
    for (FolderJob& folder : found) {
      std::optional<uint32_t> number = folders_.add(parent.number, last_component(folder.path));
      if (!number) {
        lock.unlock();
        record_failure(fmt::format("walk: more folders below {} than a walk can hold",
                                   output_path(config_.root)));
        return false;
      }
      folder.number = *number;
    }
    return true;
  }

  bool send(EntryBatch& batch) {
    if (batch.empty()) return true;
    bool sent = batches_.send(std::move(batch));
    batch = {};
    batch.reserve(kSendBatch);
    return sent;
  }

  // The decision for one entry of a listed folder; false ends the walk. The entry's metadata is
  // read only when it is needed: a folder's type comes with its listing.
  bool visit(int dir_fd, const FolderJob& job, const char* name_cstr, unsigned char type,
             EntryBatch& batch, std::vector<FolderJob>& found) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (config_.progress != nullptr) config_.progress->fetch_add(1, std::memory_order_relaxed);
    std::string_view name(name_cstr);
    if (name == "." || name == "..") return true;
    if (name.front() == '.' && !config_.include_hidden) return true;

    std::string path;
    path.reserve(job.path.size() + 1 + name.size());
    path = job.path;
    if (path.back() != '/') path += '/';
    path += name;
    Metadata metadata;
    bool have_metadata = false;
    if (type == DT_UNKNOWN) {
      if (!read_metadata(dir_fd, name_cstr, false, metadata)) {
        // An entry whose metadata cannot be read counts as unreadable, like a folder that
        // cannot be listed: its row must survive the refresh's sweep.
        count_and_warn(skipped_, "unreadable", "walk: no file type for {} — not indexed",
                       output_path(path));
        return true;
      }
      have_metadata = true;
      type = metadata.type;
    }
    if (!config_.ignore.empty() && config_.ignore.matches(relative_of(path), type == DT_DIR)) {
      return true;
    }
    // Names that are not UTF-8 would collapse into one another once made text.
    if (!is_valid_utf8(name)) {
      count_and_warn(unclassified_, "unclassified",
                     "walk: name of {} is not valid UTF-8 — not indexed", output_path(path));
      return true;
    }

    if (type == DT_LNK) {
      Metadata target;
      if (!read_metadata(dir_fd, name_cstr, true, target) || target.type == DT_DIR) return true;
      batch.push_back(file_entry(name, text_of(std::move(path)), target));
      return true;
    }
    if (type == DT_DIR && !is_app_bundle(name)) {
      found.push_back({std::move(path)});
      return true;
    }
    if (!have_metadata && !read_metadata(dir_fd, name_cstr, false, metadata)) {
      count_and_warn(skipped_, "unreadable", "walk: cannot stat {} — not indexed: {}",
                     output_path(path), std::strerror(errno));
      return true;
    }
    if (type == DT_DIR) {
      // A bundle: one entry of no size, never walked into.
      metadata.size = 0;
      batch.push_back(file_entry(name, text_of(std::move(path)), metadata));
      batch.back().is_bundle = true;
      return true;
    }
    batch.push_back(file_entry(name, text_of(std::move(path)), metadata));
    return true;
  }

  const WalkConfig& config_;
  BoundedQueue<EntryBatch>& batches_;
  std::atomic<bool>& stop_;
  std::atomic<uint64_t>& skipped_;
  std::atomic<uint64_t>& unclassified_;
  const bool root_is_text_;
  const size_t relative_from_;  // where the path relative to the root begins in a path below it

  Mutex work_mutex_;  // guards work_, busy_, quit_ and failure_
  CondVar work_ready_;
  std::vector<FolderJob> work_ GUARDED_BY(work_mutex_);
  size_t busy_ GUARDED_BY(work_mutex_) = 0;
  bool quit_ GUARDED_BY(work_mutex_) = false;
  std::optional<std::string> failure_ GUARDED_BY(work_mutex_);
  std::atomic<size_t> running_ = 0;  // workers not yet finished

  Mutex folders_mutex_;  // guards folders_
  WalkFolders folders_ GUARDED_BY(folders_mutex_);

  std::vector<std::thread> workers_;
};

}  // namespace

std::string to_slash_path(std::string_view path) { return lossy_utf8(path); }

bool is_app_bundle(std::string_view path) {
  std::optional<std::string_view> extension = raw_extension(last_component(path));
  return extension && extension->size() == 3 && unicode_lower(*extension) == "app";
}

Result<WalkSummary> walk_chunked(const WalkOptions& options, const std::string& root,
                                 size_t chunk_size, const WalkChunkConsumer& consume,
                                 const CancellationToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  spdlog::info("walk_chunked: starting parallel walk of {}", root);
  chunk_size = std::max<size_t>(chunk_size, 1);

  // Room for about two chunks of entries in the workers' batches.
  BoundedQueue<EntryBatch> queue(std::max<size_t>(2 * chunk_size / kSendBatch, 2));
  std::atomic<bool> stop = false;
  std::atomic<uint64_t> skipped = 0;
  std::atomic<uint64_t> unclassified = 0;
  const WalkConfig config = walk_config(options, root);
  ParallelWalk walk(config, queue, stop, skipped, unclassified);
  walk.start();

  std::optional<Error> error;
  WalkSummary summary;
  std::vector<WalkEntry> buffer;
  buffer.reserve(chunk_size);
  bool cancelled = false;
  while (!cancelled && !error) {
    std::optional<EntryBatch> received = queue.receive();
    if (!received) break;
    for (WalkEntry& entry : *received) {
      if (cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      buffer.push_back(std::move(entry));
      if (buffer.size() < chunk_size) continue;
      Status handed = consume(std::exchange(buffer, {}));
      buffer.reserve(chunk_size);
      if (!handed) {
        error = handed.error();
        break;
      }
      summary.file_count += chunk_size;
    }
  }
  if (cancelled || error) {
    // Workers waiting on a full queue are released by the closed receiver.
    stop = true;
    queue.close_receiver();
  } else if (!buffer.empty()) {
    size_t count = buffer.size();
    if (Status handed = consume(std::move(buffer)); !handed) {
      error = handed.error();
    } else {
      summary.file_count += count;
    }
  }
  walk.join();
  if (!error) {
    if (auto failure = walk.failure()) error = Error(*failure);
  }

  const std::string elapsed = format_elapsed(std::chrono::steady_clock::now() - started);
  if (error) {
    spdlog::error("walk_chunked: failed after {}: {}", elapsed, error->message());
    return std::unexpected(*error);
  }
  summary.folders = walk.take_folders();
  summary.skipped_count = skipped.load();
  summary.unclassified_count = unclassified.load();
  spdlog::info("walk_chunked: {} files, {} directories processed in {}", summary.file_count,
               summary.folders.size(), elapsed);
  if (summary.skipped_count + summary.unclassified_count > 0) {
    spdlog::warn(
        "walk_chunked: index of {} is INCOMPLETE — {} unreadable ({} entries skipped, {} "
        "unclassified). Files under unreadable directories were not indexed.",
        root, summary.skipped_count + summary.unclassified_count, summary.skipped_count,
        summary.unclassified_count);
  }
  return summary;
}

Status forward_walk_chunk(WalkChunkQueue& queue, std::vector<WalkEntry> chunk) {
  if (!queue.send(std::move(chunk))) return fail("Channel closed");
  return {};
}

Status emit_walk_progress(WalkProgressContext& context, std::vector<WalkEntry> chunk) {
  context.entries.insert(context.entries.end(), std::make_move_iterator(chunk.begin()),
                         std::make_move_iterator(chunk.end()));
  auto elapsed = std::chrono::steady_clock::now() - context.reference;
  context.heartbeat_ms.store(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  IndexingProgress progress;
  progress.source_id = context.source_id;
  progress.files_discovered = context.entries.size();
  context.events.emit(models::kIndexingProgressEvent, to_json(progress));
  return {};
}

}  // namespace kendrivel::indexer
