/*
 * Watches source folders and turns their changed paths into file-change events. watch_source makes
 * a notifier whose handler passes each batch to handle_watch_events, which drops hidden and
 * ignored paths, folds paths inside a bundle into the bundle and classifies the rest by what is on
 * disk at that moment. The running watches sit in one map under the state's mutex, while notifiers
 * are made and destroyed outside that lock. Once closed, the watcher accepts no new watch.
 */
#include "indexer/watcher.h"

#include <sys/stat.h>

#include <set>

#include <spdlog/spdlog.h>

#include "indexer/walker.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "platform/hidden.h"
#include "util/expected_macros.h"

namespace kendrivel::indexer {
namespace {

enum class PathKind { kMissing, kFolder, kOther };

// Symbolic links followed.
PathKind path_kind_of(const std::string& path) {
  struct stat st {};
  // A symbolic link whose target is gone fails here too, so it counts as missing.
  if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path relative to the folder, or nullopt when it is the folder itself or not below it.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view folder) {
  // An empty prefix lets the separator test below serve the root as well: "/a/b" gives "a/b". For
  // the folder "/data", "/data/x" gives "x", while "/database/x" fails the separator test and
  // "/data/" the length test.
  if (folder == "/") folder = "";
  if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(folder.size() + 1);
}

// The nearest folder above the path, up to the root, that is a bundle.
std::optional<std::string> enclosing_bundle(std::string_view path) {
  // Starts at the last slash, so the path itself is not tested: "/a/B.app/c/d" tries "/a/B.app/c",
  // then finds "/a/B.app".
  for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    std::string ancestor(path.substr(0, slash));
    // The name is tested first, which spares a stat for ancestors not named like a bundle.
    if (is_app_bundle(ancestor) && path_kind_of(ancestor) == PathKind::kFolder) return ancestor;
  }
  return std::nullopt;
}

models::FileChange change(int64_t source_id, models::FileChangeType type, std::string_view path) {
  return {source_id, type, to_slash_path(path)};
}

}  // namespace

void handle_watch_events(EventSink& events, int64_t source_id, const std::string& folder,
                         const IgnoreRules* ignore, const platform::ChangeBatch& batch) {
  models::FileChangesPayload payload{.folder_id = source_id, .changes = {}};
  std::vector<models::FileChange>& changes = payload.changes;
  std::set<std::string> reported_bundles;
  for (const std::string& path : batch.paths) {
    if (platform::is_hidden_path(path)) continue;
    if (ignore != nullptr) {
      auto relative = relative_to(path, folder);
      if (relative && ignore->matches(*relative, path_kind_of(path) == PathKind::kFolder)) continue;
    }
    if (auto bundle = enclosing_bundle(path)) {
      // However many paths of a batch lie inside one bundle, the bundle is reported once.
      if (reported_bundles.insert(*bundle).second) {
        changes.push_back(change(source_id, models::FileChangeType::kModified, *bundle));
      }
      continue;
    }
    // The kind is read now, not when the change happened: a file created and removed before the
    // batch arrives is reported as deleted.
    switch (path_kind_of(path)) {
      case PathKind::kMissing:
        changes.push_back(change(source_id, models::FileChangeType::kDeleted, path));
        break;
      case PathKind::kFolder:
        changes.push_back(change(source_id, models::FileChangeType::kDirCreated, path));
        break;
      case PathKind::kOther:
        changes.push_back(change(source_id, models::FileChangeType::kModified, path));
        break;
    }
  }
  if (changes.empty()) return;
  events.emit(models::kFileChangesEvent, Json(payload));
}

FileWatcher::FileWatcher(EventSink& events, BlockingPool& pool, RescanRequest on_lost_changes,
                         ChangeListener on_changes)
    : state_(std::make_shared<State>(events, pool, std::move(on_lost_changes),
                                     std::move(on_changes))) {}

Status FileWatcher::watch_source(int64_t source_id, const std::string& folder,
                                 const std::vector<std::string>& ignore_patterns) {
  // The same folder with or without a final slash must compare equal below, and relative_to
  // expects the separator right after the folder's text.
  std::string root = without_trailing_slash(folder);
  {
    MutexLock lock(state_->mutex);
    if (state_->closed) return fail("the file watcher is shut down");
    if (auto it = state_->watches.find(source_id); it != state_->watches.end()) {
      const State::Watch& current = it->second;
      if (current.root == root && current.ignore_patterns == ignore_patterns &&
          current.notifier->complete()) {
        return {};
      }
    }
  }
  std::shared_ptr<const IgnoreRules> ignore;
  if (!ignore_patterns.empty()) {
    auto rules = IgnoreRules::compile(ignore_patterns);
    if (!rules.empty()) ignore = std::make_shared<const IgnoreRules>(std::move(rules));
  }
  EventSink& events = state_->events;
  RescanRequest on_lost_changes = state_->on_lost_changes;
  ChangeListener on_changes = state_->on_changes;
  // Captures copies of the callbacks rather than state_, since the state owns the notifier and the
  // two would otherwise keep each other alive. The sink is held by reference and must outlive the
  // handler.
  auto handler = [&events, on_lost_changes, on_changes, source_id, root,
                  ignore](Result<platform::ChangeBatch> batch) {
    // Errors met while watching (a folder that could not be watched) were logged where they
    // arose; the changes they hide surface with the next index run.
    if (!batch) return;
    if (batch->overflowed) {
      spdlog::warn(
          "FileWatcher: changes of source {} were lost (inotify queue overflow); "
          "asking for a rescan",
          source_id);
      if (on_lost_changes) on_lost_changes(source_id);
    }
    handle_watch_events(events, source_id, root, ignore.get(), *batch);
    if (on_changes && !batch->paths.empty()) on_changes(source_id, batch->paths);
  };
  // A failure returns before the map is touched, so an earlier watch of this source keeps running.
  ASSIGN_OR_RETURN(auto notifier,
                   platform::ChangeNotifier::watch(state_->pool, root, kWatchDebounce, handler));

  // Declared outside the locked block so that the old notifier is destroyed after the mutex is
  // released.
  State::Watch replaced;
  {
    MutexLock lock(state_->mutex);
    // Closed while the notifier was made: it stops as it leaves this function.
    if (state_->closed) return fail("the file watcher is shut down");
    replaced = std::exchange(state_->watches[source_id],
                             State::Watch{std::move(root), ignore_patterns, std::move(notifier)});
  }
  return {};
}

void FileWatcher::unwatch_source(int64_t source_id) {
  // Declared before the lock: locals are destroyed in reverse order, so the mutex is released
  // before the notifier goes.
  State::Watch removed;
  MutexLock lock(state_->mutex);
  if (auto it = state_->watches.find(source_id); it != state_->watches.end()) {
    removed = std::move(it->second);
    state_->watches.erase(it);
  }
}

void FileWatcher::close() {
  std::unordered_map<int64_t, State::Watch> removed;
  MutexLock lock(state_->mutex);
  // Set under the same lock that empties the map: a concurrent watch_source has either stored its
  // notifier, which is removed here, or sees the flag and fails.
  state_->closed = true;
  removed.swap(state_->watches);
}

}  // namespace kendrivel::indexer
