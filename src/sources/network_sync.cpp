#include "sources/network_sync.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "indexer/ignore_rules.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "network/network_source.h"
#include "persistence/counts.h"
#include "persistence/files.h"
#include "persistence/operation_writers.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"
#include "persistence/remote_file_reads.h"
#include "util/clock.h"
#include "util/tray_tooltip.h"

namespace kendrivel::sources {

namespace {


// The source's ignore patterns as the page writer tests them: against each name and each path
// component, which may name a folder ("cache/") as well as a file.
class IgnorePatternGlobs final : public persistence::IgnoreGlobs {
 public:
  explicit IgnorePatternGlobs(indexer::IgnoreRules rules) : rules_(std::move(rules)) {}
  bool matches(std::string_view text) const override {
    return rules_.matches(text, false) || rules_.matches(text, true);
  }

 private:
  indexer::IgnoreRules rules_;
};

bool covers(std::string_view subtree, std::string_view path) {
  if (subtree.empty() || path == subtree) return true;
  return path.size() > subtree.size() && path.starts_with(subtree) && path[subtree.size()] == '/';
}

bool covered_by_any(const std::vector<std::string>& retained, std::string_view path) {
  for (const std::string& subtree : retained) {
    if (covers(subtree, path)) return true;
  }
  return false;
}

// Makes the source's folder rows those of the listing: the rows of folders not seen go (the
// listing's pages have written the seen ones with their parents). Answers how many went.
Result<int64_t> remove_unseen_folders(const persistence::Database& db, int64_t source_id,
                                      const std::set<std::string>& seen) {
  ASSIGN_OR_RETURN(auto stored, persistence::folder_paths_of_source(db, source_id));
  int64_t removed = 0;
  for (const std::string& path : stored) {
    if (seen.contains(path)) continue;
    ASSIGN_OR_RETURN(bool gone, persistence::delete_folder_row(db, source_id, path));
    if (gone) ++removed;
  }
  return removed;
}

class Run {
 public:
  Run(const network::NetworkConnector& connector, EventSink& events,
      const persistence::Database& db, const models::Source& source,
      const CancellationToken& cancel, net::RetryWaiter& waiter)
      : connector_(connector),
        events_(events),
        db_(db),
        source_(source),
        cancel_(cancel),
        retries_{.cancel = cancel, .waiter = &waiter} {}

  NetworkSyncResult run() {
    if (source_.network() == nullptr) {
      return fail(ErrorCode::kInvalidArgument, network::kNotNetworkSource);
    }
    auto settings = network::network_source_settings(source_);
    if (!settings) return network_failure(settings.error());
    settings_ = std::move(*settings);
    settings_.cancellation = cancel_;
    const bool cursor_sync = connector_.descriptor().capabilities.cursor_sync;
    if (!source_.ignore_patterns.empty()) {
      ignore_.emplace(indexer::IgnoreRules::compile(source_.ignore_patterns));
    }
    events_.emit(models::kCloudSyncStartedEvent, Json(models::CloudSyncStarted{source_.id}));
    spdlog::info("{}starting enumeration (source_id={})", prefix(), source_.id);

    const auto& token = source_.network()->delta_token;
    std::optional<std::string> cursor;
    const bool full_listing = !(cursor_sync && token);
    if (!full_listing) cursor = token;
    std::set<std::string> seen_ids;
    std::set<std::string> seen_folders;
    std::set<std::string>* ids = full_listing ? &seen_ids : nullptr;
    std::set<std::string>* folders = full_listing ? &seen_folders : nullptr;
    std::optional<std::string> last_cursor;
    std::set<size_t> seen_cursors;  // hashes: a cursor may carry a page's pending keys
    std::vector<std::string> retained;
    std::vector<std::string> leftovers;

    for (bool more = true; more;) {
      if (cancel_.is_cancelled()) return cancelled();
      auto page = network::with_retry(
          network::retry_label::kEnumerate, [&] { return connector_.enumerate(settings_, cursor); },
          retries_);
      // A request ended by the cancel is the cancel, not a failure of the server.
      if (!page && cancel_.is_cancelled()) return cancelled();
      if (!page) {
        spdlog::error("{}enumerate failed: {}", prefix(), page.error().user_text());
        return network_failure(page.error());
      }
      spdlog::debug("{}received batch of {} item(s) (has_more={})", prefix(), page->entries.size(),
                    page->has_more);
      retained.insert(retained.end(), page->retained.begin(), page->retained.end());
      leftovers.insert(leftovers.end(), page->leftovers.begin(), page->leftovers.end());
      auto unchanged = persistence::count_unchanged_remote_files(db_, source_.id, page->entries,
                                                                 ignore_ ? &*ignore_ : nullptr);
      if (!unchanged) {
        return catalogue_failure(unchanged.error().context("Database error"));
      }
      if (auto applied = persistence::apply_cloud_delta_batch(db_, source_.id, page->entries,
                                                              ignore_ ? &*ignore_ : nullptr,
                                                              counts_, unix_now(), folders, ids);
          !applied) {
        return catalogue_failure(applied.error().context("Database error"));
      }
      unchanged_ += *unchanged;
      const uint64_t total = processed();
      spdlog::debug("{}applied batch \u2014 {} processed so far (+{} ~{})", prefix(), total,
                    counts_.added, counts_.updated);
      events_.emit(models::kCloudSyncProgressEvent,
                   Json(models::CloudSyncProgress{source_.id, total}));
      if (cancel_.is_cancelled()) return cancelled();
      if (page->cursor && !seen_cursors.insert(std::hash<std::string>{}(*page->cursor)).second) {
        // A server whose paging comes back to a place it has been would be listed for ever.
        return network_failure(network::NetworkError::other(
            "The server's listing came back to a page it had already given; the listing would "
            "never end."));
      }
      if (page->cursor) {
        if (cursor_sync && !full_listing && page->has_more) {
          (void)persistence::set_delta_token(db_, source_.id, page->cursor);  // resumes sooner
        }
        last_cursor = page->cursor;
        cursor = page->cursor;
      }
      more = page->has_more;
    }

    const bool complete = reconcile(retained, ids, folders);
    if (auto finished = persistence::finish_remote_sync(db_, source_.id,
                                                        cursor_sync ? last_cursor : std::nullopt);
        !finished) {
      return catalogue_failure(finished.error());
    }
    if (!complete) {
      spdlog::warn("{}reconciliation incomplete \u2014 connector sync state not committed",
                   prefix());
    } else if (auto committed = connector_.commit_sync_state(settings_); !committed) {
      spdlog::warn("{}connector could not commit sync state ({}); next sync will re-verify",
                   prefix(), committed.error().user_text());
    }
    remove_leftovers(leftovers);
    const int64_t count = persistence::with_reader_source_file_count(db_, source_.id).value_or(0);
    const NetworkSyncCounts result{static_cast<uint64_t>(counts_.added),
                                   static_cast<uint64_t>(counts_.updated - unchanged_),
                                   static_cast<uint64_t>(counts_.deleted)};
    spdlog::info("{}complete \u2014 {} file(s) indexed (+{} ~{} -{})", prefix(), count,
                 result.added, result.updated, result.deleted);
    events_.emit(
        models::kCloudSyncCompletedEvent,
        Json(models::CloudSyncCompleted{source_.id, result.added, result.updated, result.deleted}));
    return result;
  }

 private:
  std::string prefix() const { return fmt::format("network sync [{}]: ", source_.name); }
  uint64_t processed() const {
    return static_cast<uint64_t>(counts_.added + counts_.updated + counts_.deleted);
  }

  // Uploads cut short leave their temporary names on the server, where listings never show
  // them: the listing that found them takes them away. A failure is only logged; the next sync
  // tries again.
  void remove_leftovers(const std::vector<std::string>& leftovers) {
    for (const std::string& path : leftovers) {
      if (cancel_.is_cancelled()) return;
      if (auto removed = network::delete_with_retry(connector_, settings_, path, retries_); !removed) {
        spdlog::warn("{}could not remove the abandoned upload {}: {}", prefix(), path,
                     removed.error().user_text());
      } else {
        spdlog::info("{}removed the abandoned upload {}", prefix(), path);
      }
    }
  }

  // The end steps of a full listing; false when something could not be checked, so that the
  // connector keeps its earlier state.
  bool reconcile(const std::vector<std::string>& retained, std::set<std::string>* ids,
                 std::set<std::string>* folders) {
    if (!retained.empty()) {
      auto kept = load_network_index_snapshot(db_, source_.id, retained, ids, folders);
      if (!kept) {
        spdlog::warn(
            "{}could not resolve retained subtrees ({}); skipping reconciliation so nothing is "
            "pruned in error",
            prefix(), kept.error().message());
        return false;
      }
      spdlog::info("{}{} retained subtree(s) covering {} indexed file(s) left intact", prefix(),
                   retained.size(), *kept);
    }
    bool complete = true;
    if (folders != nullptr) {
      auto removed = remove_unseen_folders(db_, source_.id, *folders);
      if (!removed) {
        spdlog::warn("{}folder reconciliation failed: {}", prefix(), removed.error().message());
        complete = false;
      } else if (*removed != 0) {
        spdlog::info("{}folder reconciliation -{} ~0 (inserts + parent_path repairs)", prefix(),
                     *removed);
      }
    }
    if (ids != nullptr) {
      auto pruned = persistence::prune_missing_remote_ids(db_, source_.id, *ids);
      if (!pruned) {
        spdlog::warn("{}reconciliation failed: {}", prefix(), pruned.error().message());
        complete = false;
      } else if (*pruned != 0) {
        spdlog::info("{}removed {} stale entries", prefix(), *pruned);
        counts_.deleted += *pruned;
      }
    }
    return complete;
  }

  std::unexpected<Error> network_failure(const network::NetworkError& error) {
    emit_network_sync_error(events_, source_.id, error.user_text());
    return std::unexpected(error.to_error());
  }
  // Announced here, once: the caller only records the status.
  std::unexpected<Error> catalogue_failure(Error error) {
    emit_network_sync_error(events_, source_.id, error.message());
    return std::unexpected(std::move(error));
  }
  static std::unexpected<Error> cancelled() { return fail(ErrorCode::kCancelled, "Sync cancelled"); }

  const network::NetworkConnector& connector_;
  EventSink& events_;
  const persistence::Database& db_;
  const models::Source& source_;
  const CancellationToken& cancel_;
  net::RetryContext retries_;
  network::ConnectorSettings settings_;
  std::optional<IgnorePatternGlobs> ignore_;
  persistence::DeltaCounts counts_;
  // Files the listing reported as the catalogue already held them: rewritten as they were, and
  // no update to the user.
  int64_t unchanged_ = 0;
};

// The status after a failed or cancelled run. A run cancelled because its source is being
// removed or disconnected leaves that status alone.
void record_failure(EventSink& events, const persistence::Database& db,
                    const models::Source& source, const Error& error) {
  const bool cancelled = error.code() == ErrorCode::kCancelled;
  if (cancelled) {
    auto current = persistence::get_source(db, source.id);
    if (!current || !*current || (*current)->sync_status != models::SyncStatus::kSyncing) return;
  }
  const auto status = cancelled ? models::SyncStatus::kIdle : models::SyncStatus::kError;
  if (auto set = persistence::set_sync_status(db, source.id, status, error.message()); !set) {
    spdlog::warn("network sync [{}]: status not recorded: {}", source.name, set.error().message());
  }
  if (cancelled)
    events.emit(models::kCloudSyncCancelledEvent, Json(models::CloudSyncCancelled{source.id}));
}

}  // namespace

NetworkSyncResult sync_network_source(const network::NetworkConnector& connector, EventSink& events,
                                      const persistence::Database& db, const models::Source& source,
                                      const CancellationToken& cancel,
                                      net::RetryWaiter& waiter) {
  // The tray says "Syncing..." for as long as the run lasts, however it ends.
  struct TraySyncing {
    TraySyncing() { update_tray_tooltip(true); }
    ~TraySyncing() { update_tray_tooltip(false); }
    TraySyncing(const TraySyncing&) = delete;
    TraySyncing& operator=(const TraySyncing&) = delete;
  } tray;
  return Run(connector, events, db, source, cancel, waiter).run();
}

Result<uint64_t> load_network_index_snapshot(const persistence::Database& db, int64_t source_id,
                                             const std::vector<std::string>& retained,
                                             std::set<std::string>* seen_remote_ids,
                                             std::set<std::string>* seen_folder_paths) {
  if (retained.empty()) return 0;
  uint64_t files = 0;
  if (seen_remote_ids != nullptr) {
    ASSIGN_OR_RETURN(auto rows, persistence::remote_ids_of_source(db, source_id));
    for (auto& [path, remote_id] : rows) {
      if (!covered_by_any(retained, path)) continue;
      seen_remote_ids->insert(std::move(remote_id));
      ++files;
    }
  }
  if (seen_folder_paths != nullptr) {
    ASSIGN_OR_RETURN(auto paths, persistence::folder_paths_of_source(db, source_id));
    for (auto& path : paths) {
      if (covered_by_any(retained, path)) seen_folder_paths->insert(std::move(path));
    }
  }
  return files;
}

void emit_network_sync_error(EventSink& events, int64_t source_id, std::string_view error) {
  events.emit(models::kCloudSyncErrorEvent,
              Json(models::CloudSyncError{source_id, std::string(error)}));
}

bool network_sync_due(const network::ConnectorRegistry& registry, const models::Source& source,
                      uint64_t period_seconds, int64_t now) {
  if (source.network() == nullptr) return false;
  auto connector = registry.get(source.network()->protocol);
  if (!connector) return false;
  if ((*connector)->descriptor().capabilities.cursor_sync || !source.last_synced_at) return true;
  return now - *source.last_synced_at >= 4 * static_cast<int64_t>(period_seconds);
}

NetworkSyncResult run_network_sync(const network::ConnectorRegistry& registry, EventSink& events,
                                   const persistence::Database& db, const models::Source& source,
                                   const CancellationToken& cancel) {
  if (source.network() == nullptr) {
    return fail(ErrorCode::kInvalidArgument, network::kNotNetworkSource);
  }
  auto connector = registry.get(source.network()->protocol);
  if (!connector) {
    emit_network_sync_error(events, source.id, connector.error().user_text());
    return std::unexpected(connector.error().to_error());
  }
  return sync_network_source(**connector, events, db, source, cancel);
}

void start_network_sync(TaskRunner& tasks, std::shared_ptr<EventSink> events,
                        persistence::Database db, cloud::SyncCancellationRegistry registry,
                        std::shared_ptr<network::NetworkConnector> connector,
                        models::Source source) {
  CancellationToken token = registry.register_task(source.id);
  tasks.post([events = std::move(events), db = std::move(db), registry, token,
              connector = std::move(connector), source = std::move(source)]() mutable {
    auto outcome = sync_network_source(*connector, *events, db, source, token);
    if (!outcome) record_failure(*events, db, source, outcome.error());
    registry.unregister(source.id, token);
  });
}

RemoteSyncKind network_sync_kind(network::ConnectorRegistry registry, persistence::Database db,
                                 std::shared_ptr<EventSink> events) {
  RemoteSyncKind kind;
  kind.label = "network sync";
  kind.is_due = [registry](const models::Source& source, uint64_t period_seconds) {
    return network_sync_due(registry, source, period_seconds, unix_now());
  };
  kind.check = [registry](const models::Source& source) -> Status {
    if (source.network() == nullptr) {
      return fail(ErrorCode::kInvalidArgument, network::kNotNetworkSource);
    }
    if (auto connector = registry.get(source.network()->protocol); !connector) {
      return std::unexpected(connector.error().to_error());
    }
    return {};
  };
  kind.run = [registry, db, events](const models::Source& source,
                                    const CancellationToken& cancel) -> RemoteSyncOutcome {
    auto run = run_network_sync(registry, *events, db, source, cancel);
    if (run) {
      return RemoteSyncOutcome::completed({.files_added = run->added,
                                           .files_updated = run->updated,
                                           .files_deleted = run->deleted});
    }
    if (run.error().code() == ErrorCode::kCancelled) {
      return RemoteSyncOutcome::cancelled();
    }
    return RemoteSyncOutcome::failed(run.error().message(), /*needs_announcing=*/false);
  };
  return kind;
}

}  // namespace kendrivel::sources
