// inotify behind ChangeNotifier. One thread (a pool task) reads the inotify descriptor, keeps the
// watch table, debounces and calls the handler; stop() only raises a flag and wakes it through an
// eventfd, so it never waits for that thread.
#include "platform/change_notifier.h"
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "util/expected_macros.h"

namespace kendrivel::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_EXCL_UNLINK;

std::string watch_error_text(const std::string& folder, int error) {
  if (error == ENOSPC) {
    return fmt::format(
        "Failed to watch {}: the system's limit of inotify watches is reached (raise "
        "fs.inotify.max_user_watches)",
        folder);
  }
  return fmt::format("Failed to watch {}: {}", folder, std::strerror(error));
}

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

struct ChangeNotifier::Loop {
  Loop(int inotify, int wake, std::chrono::milliseconds debounce_time, ChangeHandler on_change)
      : inotify_fd(inotify),
        wake_fd(wake),
        debounce(debounce_time),
        handler(std::move(on_change)) {}
  ~Loop() {
    close(inotify_fd);
    close(wake_fd);
  }

  // Adds a watch on the folder and every folder below it. With report_contents every entry met
  // is queued as a change: a folder that just appeared may already hold entries created before
  // its watch existed. Folders that vanished or may not be read are passed over; only the
  // watch limit (or a failure on the root) is an error. `parent` is the watch of the folder
  // that holds `top` (kNoWatch for the root, whose name is its whole path).
  Status watch_tree(int parent, const std::string& top_name, bool report_contents);
  void forget_tree(int wd);
  void forget_watch(int wd);
  // A folder of the tree that could not be watched or listed: one that vanished meanwhile
  // hides nothing.
  void note_missed(int error) {
    if (error != ENOENT && error != ENOTDIR) complete = false;
  }
  std::optional<std::string> path_of(int wd) const;
  void queue(std::string path);
  void read_events();
  void run();

  static constexpr int kNoWatch = -1;

  const int inotify_fd;
  const int wake_fd;
  const std::chrono::milliseconds debounce;
  const ChangeHandler handler;
  std::atomic<bool> stopped{false};
  std::atomic<bool> complete{true};

  // Each watched folder by its parent's watch and its own name rather than by its whole path: a
  // tree of a hundred thousand folders keeps its names once, in a few megabytes, and a folder
  // moved inside the tree keeps the right path for everything below it.
  struct WatchedFolder {
    int parent;
    std::string name;
  };
  using ChildKey = std::pair<int, std::string_view>;  // the name is the WatchedFolder's

  // Owned by the creating thread until the loop task starts, then by the loop alone.
  std::unordered_map<int, WatchedFolder> folder_of_watch;
  std::map<ChildKey, int> watch_of_child;
  std::vector<std::string> pending;
  std::unordered_set<std::string> pending_set;
  bool overflowed = false;
  std::optional<SteadyClock::time_point> batch_due;
};

Status ChangeNotifier::Loop::watch_tree(int parent, const std::string& top_name,
                                        bool report_contents) {
  struct Found {
    int parent;
    std::string name;
    std::string path;
  };
  std::optional<std::string> top_path = top_name;
  if (parent != kNoWatch) {
    top_path = path_of(parent);
    if (!top_path) return {};
    *top_path = join(*top_path, top_name);
  }
  std::vector<Found> folders{{parent, top_name, std::move(*top_path)}};
  while (!folders.empty()) {
    Found folder = std::move(folders.back());
    folders.pop_back();
    const bool root = folder.parent == kNoWatch;
    uint32_t mask = kWatchMask | (root ? 0 : IN_DONT_FOLLOW);
    int wd = inotify_add_watch(inotify_fd, folder.path.c_str(), mask);
    if (wd < 0) {
      int error = errno;
      if (root || error == ENOSPC) return fail(watch_error_text(folder.path, error));
      note_missed(error);
      continue;
    }
    // The kernel answers the watch it already has for a folder met again under a new name.
    forget_watch(wd);
    auto& watched = folder_of_watch[wd] = WatchedFolder{folder.parent, std::move(folder.name)};
    const ChildKey key{watched.parent, watched.name};
    if (auto [at, added] = watch_of_child.try_emplace(key, wd); !added) {
      // The key's name belongs to the watch it named before, which may go first.
      watch_of_child.erase(at);
      watch_of_child.emplace(key, wd);
    }

    DIR* dir = opendir(folder.path.c_str());
    if (dir == nullptr) {
      note_missed(errno);
      continue;
    }
    while (dirent* entry = readdir(dir)) {
      if (is_dot_or_dotdot(entry->d_name)) continue;
      std::string path = join(folder.path, entry->d_name);
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (is_folder) folders.push_back({wd, entry->d_name, path});
      if (report_contents) queue(std::move(path));
    }
    closedir(dir);
  }
  return {};
}

std::optional<std::string> ChangeNotifier::Loop::path_of(int wd) const {
  std::vector<const std::string*> names;
  while (wd != kNoWatch) {
    auto folder = folder_of_watch.find(wd);
    // A folder whose parent was forgotten is no longer inside the tree.
    if (folder == folder_of_watch.end()) return std::nullopt;
    names.push_back(&folder->second.name);
    wd = folder->second.parent;
  }
  std::string path = *names.back();
  for (auto name = names.rbegin() + 1; name != names.rend(); ++name) path = join(path, **name);
  return path;
}

void ChangeNotifier::Loop::forget_tree(int top) {
  std::vector<int> watches{top};
  for (size_t i = 0; i < watches.size(); ++i) {
    const int wd = watches[i];
    for (auto child = watch_of_child.lower_bound(ChildKey{wd, {}});
         child != watch_of_child.end() && child->first.first == wd; ++child) {
      watches.push_back(child->second);
    }
  }
  for (int wd : watches) {
    inotify_rm_watch(inotify_fd, wd);
    forget_watch(wd);
  }
}

void ChangeNotifier::Loop::forget_watch(int wd) {
  auto it = folder_of_watch.find(wd);
  if (it == folder_of_watch.end()) return;
  if (auto back = watch_of_child.find(ChildKey{it->second.parent, it->second.name});
      back != watch_of_child.end() && back->second == wd) {
    watch_of_child.erase(back);
  }
  folder_of_watch.erase(it);
}

void ChangeNotifier::Loop::queue(std::string path) {
  if (!batch_due) batch_due = SteadyClock::now() + debounce;
  if (pending_set.insert(path).second) pending.push_back(std::move(path));
}

void ChangeNotifier::Loop::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t length = read(inotify_fd, buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        complete = false;
        handler(fail("Failed to read file-system changes: {}", std::strerror(errno)));
      }
      return;
    }
    for (char* at = buffer; at < buffer + length;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        overflowed = true;
        complete = false;
        if (!batch_due) batch_due = SteadyClock::now() + debounce;
        continue;
      }
      if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
        if (auto folder = folder_of_watch.find(event->wd);
            folder != folder_of_watch.end() && folder->second.parent == kNoWatch) {
          complete = false;
        }
        if (event->mask & IN_IGNORED) {
          forget_watch(event->wd);
          continue;
        }
      }
      auto folder_path = path_of(event->wd);
      if (!folder_path) continue;
      std::string path = std::move(*folder_path);
      if (event->len > 0) path = join(path, event->name);
      if (event->mask & IN_ISDIR) {
        if (event->mask & IN_MOVED_FROM) {
          if (auto moved = watch_of_child.find(ChildKey{event->wd, event->name});
              moved != watch_of_child.end()) {
            forget_tree(moved->second);
          }
        }
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          if (auto watched = watch_tree(event->wd, event->name, true); !watched) {
            complete = false;
            spdlog::warn("ChangeNotifier: {}; changes inside it will be missed",
                         watched.error().message());
            handler(std::unexpected(watched.error()));
          }
        }
      }
      queue(std::move(path));
    }
  }
}

void ChangeNotifier::Loop::run() {
  pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (!stopped.load()) {
    int timeout = -1;
    if (batch_due) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*batch_due - SteadyClock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      complete = false;
      handler(fail("Failed to wait for file-system changes: {}", std::strerror(errno)));
      return;
    }
    if (stopped.load()) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) read_events();
    if (batch_due && SteadyClock::now() >= *batch_due) {
      ChangeBatch batch{std::move(pending), overflowed};
      pending.clear();
      pending_set.clear();
      overflowed = false;
      batch_due.reset();
      if (stopped.load()) return;
      handler(std::move(batch));
    }
  }
}

Result<std::unique_ptr<ChangeNotifier>> ChangeNotifier::watch(BlockingPool& pool,
                                                              const std::filesystem::path& folder,
                                                              std::chrono::milliseconds debounce,
                                                              ChangeHandler handler) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    if (errno == EMFILE) {
      return fail(
          "Failed to watch {}: the system's limit of inotify instances is reached (raise "
          "fs.inotify.max_user_instances)",
          folder.string());
    }
    return fail("Failed to watch {}: {}", folder.string(), std::strerror(errno));
  }
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    int error = errno;
    close(inotify_fd);
    return fail("Failed to watch {}: {}", folder.string(), std::strerror(error));
  }
  auto loop = std::make_shared<Loop>(inotify_fd, wake_fd, debounce, std::move(handler));
  std::string root = folder.string();
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  RETURN_IF_ERROR(loop->watch_tree(ChangeNotifier::Loop::kNoWatch, root, false));
  pool.post([loop] { loop->run(); });
  return std::unique_ptr<ChangeNotifier>(new ChangeNotifier(std::move(loop)));
}

ChangeNotifier::~ChangeNotifier() { stop(); }

bool ChangeNotifier::complete() const { return loop_->complete.load(); }

void ChangeNotifier::stop() {
  if (loop_->stopped.exchange(true)) return;
  uint64_t one = 1;
  // The eventfd counter cannot overflow from one write; a failure would leave the loop to see
  // the flag at its next wake-up.
  [[maybe_unused]] auto written = write(loop_->wake_fd, &one, sizeof one);
}

}  // namespace kendrivel::platform
