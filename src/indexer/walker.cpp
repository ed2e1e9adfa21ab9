#include "indexer/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "indexer/indexing_progress.h"
#include "util/log.h"
#include "util/text.h"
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

int64_t unix_seconds(const struct timespec& time) { return time.tv_sec < 0 ? 0 : time.tv_sec; }

// A folder still to be listed: its path for the system and relative to the root.
struct FolderJob {
  std::string path;
  std::string relative;
};

// The shared state of one walk's workers. The folder stack is the work: a worker takes a
// folder, lists it, and puts the folders it finds back.
class ParallelWalk {
 public:
  ParallelWalk(const WalkConfig& config, BoundedQueue<WalkEntry>& entries, std::atomic<bool>& stop,
               std::atomic<uint64_t>& skipped, std::atomic<uint64_t>& unclassified)
      : config_(config),
        entries_(entries),
        stop_(stop),
        skipped_(skipped),
        unclassified_(unclassified),
        root_text_(to_slash_path(config.root)) {}

  // Runs the workers to the end of the walk, then closes the entry queue. The workers are
  // threads of the walk's own, not tasks of the process's runner: they share one stack of
  // folders and wait on one another for work until all are idle, so all of them must run at
  // once, for the whole walk, which a shared pool cannot promise; and they are started once per
  // walk, a cost that the walker benchmark (bench/walk_compare.sh) measures with the walk.
  void run() {
    work_.push_back({config_.root, ""});
    std::vector<std::thread> workers;
    try {
      for (size_t i = 0; i < config_.threads; ++i) workers.emplace_back([this] { work_loop(); });
    } catch (const std::exception& e) {
      record_failure(fmt::format("failed to start walker threads: {}", e.what()));
    }
    for (std::thread& worker : workers) worker.join();
    entries_.close_senders();
  }

  std::vector<WalkFolder> take_folders() {
    std::lock_guard lock(folders_mutex_);
    return std::move(folders_);
  }

  std::optional<std::string> failure() {
    std::lock_guard lock(work_mutex_);
    return failure_;
  }

 private:
  void record_failure(std::string message) {
    std::lock_guard lock(work_mutex_);
    if (!failure_) failure_ = std::move(message);
    quit_ = true;
    work_ready_.notify_all();
  }

  void work_loop() {
    try {
      for (;;) {
        FolderJob job;
        {
          std::unique_lock lock(work_mutex_);
          work_ready_.wait(lock, [&] { return quit_ || !work_.empty() || busy_ == 0; });
          if (quit_ || work_.empty()) {
            work_ready_.notify_all();
            return;
          }
          job = std::move(work_.back());
          work_.pop_back();
          ++busy_;
        }
        std::vector<FolderJob> found;
        bool keep_going = list_folder(job, found);
        std::lock_guard lock(work_mutex_);
        --busy_;
        if (!keep_going) quit_ = true;
        for (FolderJob& next : found) work_.push_back(std::move(next));
        work_ready_.notify_all();
      }
    } catch (const std::exception& e) {
      record_failure(fmt::format("walker thread failed: {}", e.what()));
    }
  }

  std::string output_path(std::string_view relative) const {
    std::string path = root_text_;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    return path;
  }

  // Lists one folder; false when the walk must end (stop flag, closed queue).
  bool list_folder(const FolderJob& job, std::vector<FolderJob>& found) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (job.relative.empty() ? 0 : O_NOFOLLOW);
    int fd = open(job.path.c_str(), flags);
    if (fd < 0) {
      count_and_warn(skipped_, "unreadable", "walk: cannot read entry — not indexed: {}: {}",
                     to_slash_path(job.path), std::strerror(errno));
      return true;
    }
    std::vector<WalkEntry> batch;
    std::vector<WalkFolder> folders;
    bool keep_going = true;
    alignas(struct dirent64) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = getdents64(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        count_and_warn(skipped_, "unreadable", "walk: cannot read entry — not indexed: {}: {}",
                       to_slash_path(job.path), std::strerror(errno));
        break;
      }
      for (ssize_t offset = 0; offset < n && keep_going;) {
        auto* record = reinterpret_cast<struct dirent64*>(buffer + offset);
        offset += record->d_reclen;
        keep_going = visit(fd, job, record->d_name, record->d_type, batch, folders, found);
        if (keep_going && batch.size() >= kSendBatch) keep_going = entries_.send_all(batch);
      }
      if (!keep_going) break;
    }
    close(fd);
    if (keep_going) keep_going = entries_.send_all(batch);
    if (!folders.empty()) {
      std::lock_guard lock(folders_mutex_);
      for (WalkFolder& folder : folders) folders_.push_back(std::move(folder));
    }
    return keep_going;
  }

  // The decision for one entry of a listed folder; false ends the walk.
  bool visit(int dir_fd, const FolderJob& job, const char* name_cstr, unsigned char type,
             std::vector<WalkEntry>& batch, std::vector<WalkFolder>& folders,
             std::vector<FolderJob>& found) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (config_.progress != nullptr) config_.progress->fetch_add(1, std::memory_order_relaxed);
    std::string_view name(name_cstr);
    if (name == "." || name == "..") return true;
    if (name.front() == '.' && !config_.include_hidden) return true;

    std::string relative =
        job.relative.empty() ? std::string(name) : fmt::format("{}/{}", job.relative, name);
    struct stat metadata;
    bool have_metadata = false;
    if (type == DT_UNKNOWN) {
      if (fstatat(dir_fd, name_cstr, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry whose metadata cannot be read counts as unreadable, like a folder that
        // cannot be listed: its row must survive the refresh's sweep.
        count_and_warn(skipped_, "unreadable", "walk: no file type for {} — not indexed",
                       output_path(relative));
        return true;
      }
      have_metadata = true;
      type = IFTODT(metadata.st_mode);
    }
    if (!config_.ignore.empty() && config_.ignore.matches(relative, type == DT_DIR)) return true;
    // Names that are not UTF-8 would collapse into one another once made text.
    if (!is_valid_utf8(name)) {
      count_and_warn(unclassified_, "unclassified",
                     "walk: name of {} is not valid UTF-8 — not indexed", output_path(relative));
      return true;
    }

    std::string path = job.path;
    if (path.back() != '/') path += '/';
    path += name;
    if (type == DT_LNK) {
      struct stat target;
      if (fstatat(dir_fd, name_cstr, &target, 0) != 0 || S_ISDIR(target.st_mode)) return true;
      batch.push_back(walk_entry_for_file(path, target));
      return true;
    }
    if (type == DT_DIR) {
      if (is_app_bundle(name)) {
        if (!have_metadata && fstatat(dir_fd, name_cstr, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
          count_and_warn(skipped_, "unreadable", "walk: cannot stat {} — not indexed: {}",
                         output_path(relative), std::strerror(errno));
          return true;
        }
        batch.push_back(walk_entry_for_bundle(path, metadata));
        return true;
      }
      folders.push_back({std::string(name), output_path(relative)});
      found.push_back({std::move(path), std::move(relative)});
      return true;
    }
    if (!have_metadata && fstatat(dir_fd, name_cstr, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      count_and_warn(skipped_, "unreadable", "walk: cannot stat {} — not indexed: {}",
                     output_path(relative), std::strerror(errno));
      return true;
    }
    batch.push_back(walk_entry_for_file(path, metadata));
    return true;
  }

  const WalkConfig& config_;
  BoundedQueue<WalkEntry>& entries_;
  std::atomic<bool>& stop_;
  std::atomic<uint64_t>& skipped_;
  std::atomic<uint64_t>& unclassified_;
  const std::string root_text_;

  std::mutex work_mutex_;  // guards work_, busy_, quit_ and failure_
  std::condition_variable work_ready_;
  std::vector<FolderJob> work_;
  size_t busy_ = 0;
  bool quit_ = false;
  std::optional<std::string> failure_;

  std::mutex folders_mutex_;  // guards folders_
  std::vector<WalkFolder> folders_;
};

}  // namespace

std::string to_slash_path(std::string_view path) { return lossy_utf8(path); }

bool is_app_bundle(std::string_view path) {
  std::optional<std::string_view> extension = raw_extension(last_component(path));
  return extension && extension->size() == 3 && unicode_lower(*extension) == "app";
}

WalkEntry walk_entry_for_file(std::string_view path, const struct stat& metadata) {
  WalkEntry entry;
  std::string_view name = last_component(path);
  if (is_valid_utf8(name) && name != "/" && name != "..") {
    entry.name = std::string(name);
    if (auto extension = raw_extension(name)) entry.extension = unicode_lower(*extension);
  }
  entry.path = to_slash_path(path);
  entry.size = metadata.st_size < 0 ? 0 : static_cast<uint64_t>(metadata.st_size);
  entry.modified_at = unix_seconds(metadata.st_mtim);
  entry.is_hidden = !name.empty() && name.front() == '.';
  return entry;
}

WalkEntry walk_entry_for_bundle(std::string_view path, const struct stat& metadata) {
  WalkEntry entry = walk_entry_for_file(path, metadata);
  entry.size = 0;
  entry.is_bundle = true;
  return entry;
}

WalkConfig build_ignore_matcher(const WalkOptions& options, const std::string& root) {
  WalkConfig config;
  config.root = root;
  config.ignore = IgnoreRules::compile(options.ignore_patterns);
  config.include_hidden = options.index_hidden_files;
  config.progress = options.progress;
  unsigned cores = std::thread::hardware_concurrency();
  config.threads = cores == 0 ? 1 : std::min<size_t>(cores, 12);
  return config;
}

Result<WalkSummary> walk_chunked(const WalkOptions& options, const std::string& root,
                                 size_t chunk_size, const WalkChunkConsumer& consume,
                                 const CancellationToken& cancel) {
  const auto started = std::chrono::steady_clock::now();
  spdlog::info("walk_chunked: starting parallel walk of {}", root);
  chunk_size = std::max<size_t>(chunk_size, 1);

  BoundedQueue<WalkEntry> queue(2 * chunk_size);
  std::atomic<bool> stop = false;
  std::atomic<uint64_t> skipped = 0;
  std::atomic<uint64_t> unclassified = 0;
  const WalkConfig config = build_ignore_matcher(options, root);
  ParallelWalk walk(config, queue, stop, skipped, unclassified);

  std::optional<Error> error;
  WalkSummary summary;
  std::thread walker;
  try {
    walker = std::thread([&walk] { walk.run(); });
  } catch (const std::exception& e) {
    error = Error(fmt::format("failed to start the walker thread: {}", e.what()));
  }

  if (walker.joinable()) {
    std::vector<WalkEntry> buffer;
    buffer.reserve(chunk_size);
    std::vector<WalkEntry> received;
    bool cancelled = false;
    while (!cancelled && !error && queue.receive_all(received)) {
      for (WalkEntry& entry : received) {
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
      received.clear();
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
    walker.join();
    if (!error) {
      if (auto failure = walk.failure()) error = Error(*failure);
    }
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
  context.events.emit(kIndexingProgressEvent, to_json(progress));
  return {};
}

}  // namespace kendrivel::indexer
