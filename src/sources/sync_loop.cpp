#include "sources/sync_loop.h"

#include <future>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "indexer/ignore_rules.h"
#include "indexer/remote_ignore_globs.h"
#include "indexer/source_counts.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/redact.h"
#include "network/network_source.h"
#include "persistence/files.h"
#include "persistence/remote_delta.h"
#include "persistence/remote_file_reads.h"
#include "persistence/sources.h"
#include "store/cloud_change_feed.h"
#include "store/network_change_feed.h"
#include "util/clock.h"
#include "util/expected_macros.h"
#include "util/tray_tooltip.h"

namespace kendrivel::sources {
namespace {

using models::SyncStatus;
using store::FeedError;

constexpr uint32_t kCursorResetLimit = 2;
constexpr uint32_t kPagesPerCheckpoint = 10;

class RealSyncWaiter final : public SyncWaiter {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool wait(std::chrono::milliseconds duration, const CancellationToken& token) override {
    return net::sleeping_waiter().wait(duration, token);
  }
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

// A network source's ignore patterns as the page writer tests them: the rules of local folders,
// against each name and each path component, which may name a folder ("cache/") as well as a
// file.
class IgnorePatternGlobs final : public persistence::IgnoreGlobs {
 public:
  explicit IgnorePatternGlobs(indexer::IgnoreRules rules) : rules_(std::move(rules)) {}
  bool matches(std::string_view text) const override {
    return rules_.matches(text, false) || rules_.matches(text, true);
  }

 private:
  indexer::IgnoreRules rules_;
};

// The cursor the source's last run stored, as it stored it.
std::optional<std::string> stored_cursor(const models::Source& source) {
  if (const auto* cloud = source.cloud()) return cloud->delta_token;
  if (const auto* network = source.network()) return network->delta_token;
  return std::nullopt;
}

class SyncRun final : private net::RetryWaiter {
 public:
  SyncRun(const SyncEnvironment& env, const models::Source& source, store::ChangeFeed& feed,
          const persistence::IgnoreGlobs* ignore, const CancellationToken& token)
      : env_(env),
        id_(source.id),
        name_(source.name),
        feed_(feed),
        traits_(feed.traits()),
        cursor_(traits_.follows_cursor ? stored_cursor(source) : std::nullopt),
        ignore_(ignore),
        token_(token) {}

  RemoteSyncOutcome run() {
    if (auto opened = feed_.open(); !opened) return failed(opened.error());
    start_ = last_progress_ = env_.waiter.now();
    env_.events.emit(models::kCloudSyncStartedEvent, models::CloudSyncStarted{id_});
    spdlog::info("sync [{}]: starting delta sync (source_id={})", name_, id_);
    tray(true);
    keep_usable_cursor();
    full_ = !cursor_.has_value();
    if (cursor_) cursors_seen_.insert(std::hash<std::string>{}(*cursor_));
    auto outcome = page_loop();
    // A page asked for ahead finishes before the run ends.
    if (ahead_.valid()) ahead_.wait();
    tray(false);
    return outcome;
  }

 private:
  // A stored cursor is followed only where the feed accepts it, and for items kept by id only
  // once the source's items are kept so (a catalogue written before that is listed in full
  // first); otherwise it is dropped and the run lists everything.
  void keep_usable_cursor() {
    if (!cursor_) return;
    std::string why;
    if (auto kept = feed_.check_cursor(*cursor_); !kept) {
      why = kept.error().message();
    } else if (!traits_.items_by_id) {
      return;
    } else if (auto kept_by_id = persistence::has_drive_items(env_.db, id_);
               !kept_by_id || !*kept_by_id) {
      why = "the source's items are not kept by id yet";
    } else {
      return;
    }
    spdlog::warn("sync [{}]: stored delta link dropped ({}), performing full resync", name_, why);
    (void)persistence::set_delta_token(env_.db, id_, std::nullopt);
    cursor_.reset();
  }

  void tray(bool syncing) const {
    if (env_.set_tray_syncing) {
      env_.set_tray_syncing(syncing);
    } else {
      update_tray_tooltip(syncing);
    }
  }

  double elapsed_seconds() const {
    return std::chrono::duration<double>(env_.waiter.now() - start_).count();
  }

  // Announced here, once: the starter only records the status.
  RemoteSyncOutcome failed(const FeedError& error) {
    if (error.kind == FeedError::Kind::kCancelled) return RemoteSyncOutcome::cancelled();
    if (error.kind != FeedError::Kind::kSignInRequired) return failed(error.error.message());
    // Marked at once: the source waits for the user whoever started the run.
    (void)persistence::set_sync_outcome_status(env_.db, id_, SyncStatus::kAuthRequired);
    return failed(error.error.message(), SyncStatus::kAuthRequired);
  }
  RemoteSyncOutcome failed(std::string text, SyncStatus status = SyncStatus::kError) {
    env_.events.emit(models::kCloudSyncErrorEvent, models::CloudSyncError{id_, text});
    return RemoteSyncOutcome::failed(std::move(text), /*needs_announcing=*/false, status);
  }

  RemoteSyncOutcome stalled() {
    const auto idle = env_.waiter.now() - last_progress_;
    spdlog::warn("Sync stalled for {} (no progress for {} minutes), saving checkpoint", name_,
                 std::chrono::duration_cast<std::chrono::minutes>(idle).count());
    if (!full_ && cursor_) (void)persistence::set_delta_token(env_.db, id_, cursor_);
    return RemoteSyncOutcome::timed_out();
  }

  RemoteSyncOutcome page_loop() {
    for (;;) {
      if (token_.is_cancelled()) return RemoteSyncOutcome::cancelled();
      if (env_.waiter.now() - last_progress_ > kStallLimit) return stalled();
      auto page = next_page();
      if (!page) {
        if (stalled_) return stalled();
        if (page.error().kind != FeedError::Kind::kCursorExpired) return failed(page.error());
        if (auto ended = restart_listing(page.error())) return std::move(*ended);
        continue;
      }
      // A page answered after the run was cancelled is not written: removing a source cancels
      // its run and then deletes its rows, which the page would write again or fail on.
      if (token_.is_cancelled()) return RemoteSyncOutcome::cancelled();
      // A continuation already followed in this run would repeat the listing for ever. Hashes:
      // a cursor may carry a page's pending keys.
      const std::optional<std::string>& position =
          page->position ? page->position : page->next_cursor;
      if (page->has_more && position &&
          !cursors_seen_.insert(std::hash<std::string>{}(*position)).second) {
        return failed(
            "The service's listing came back to a page it had already given; the listing would "
            "never end.");
      }
      if (page->has_more && traits_.fetch_ahead) fetch_ahead(page->next_cursor);
      if (auto applied = apply(*page); !applied) {
        return failed(applied.error().context("Database error").message());
      }
      if (token_.is_cancelled()) return RemoteSyncOutcome::cancelled();
      if (!page->has_more) return finish(*page);
      cursor_ = page->next_cursor;
      if (!full_ && ++pages_since_checkpoint_ >= kPagesPerCheckpoint) {
        pages_since_checkpoint_ = 0;
        if (auto saved = persistence::set_delta_token(env_.db, id_, cursor_); !saved) {
          spdlog::warn("Failed to save checkpoint for {}: {}", name_, saved.error().message());
        }
      }
    }
  }

  // The next page is asked for while the one before it is written, so that the service's
  // answer and its decoding overlap the catalogue's transaction rather than follow it. A thread
  // of its own for it: its time is spent waiting on the network and decoding, beside the
  // writer's, and the whole first sync takes that much less (bench/cloud_sync_bench). The feed
  // is called by one thread at a time: the loop asks for nothing else before it takes the page.
  void fetch_ahead(const std::optional<std::string>& cursor) {
    ahead_ = std::async(std::launch::async, [this, cursor] { return feed_.next(cursor); });
  }

  // The page fetched ahead, else the one at the cursor, under the sync's retry policy.
  store::FeedResult<store::ChangePage> next_page() {
    const net::RetryContext retries{.cancel = token_, .waiter = this, .policy = kSyncRetryPolicy};
    return net::run_with_retry(
        retries,
        [&]() -> store::FeedResult<store::ChangePage> {
          if (ahead_.valid()) return ahead_.get();
          return feed_.next(cursor_);
        },
        [](const FeedError& error) {
          return error.kind == FeedError::Kind::kFailure ? net::retry_verdict(error.error)
                                                         : net::RetryVerdict::final_answer();
        },
        [this](int attempt, std::chrono::milliseconds pause, const FeedError& error) {
          spdlog::warn("sync [{}]: {}, retry {}/{} in {} seconds", name_,
                       net::redact_urls(error.error.message()), attempt,
                       kSyncRetryPolicy.max_attempts - 1,
                       std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        },
        FeedError::cancelled);
  }

  // The retry policy's waits: a wait that would pass the stall limit is not begun.
  bool wait(std::chrono::milliseconds duration, const CancellationToken& cancel) override {
    if (env_.waiter.now() + duration - last_progress_ > kStallLimit) {
      stalled_ = true;
      return false;
    }
    return env_.waiter.wait(duration, cancel);
  }

  // An expired cursor: the stored one is cleared first, so that a run stopped after this
  // starts with a full listing as well, and the run lists everything again, its counts kept.
  // Answers the outcome when the run ends instead.
  std::optional<RemoteSyncOutcome> restart_listing(const FeedError& error) {
    if (++cursor_resets_ > kCursorResetLimit) {
      return failed(
          fmt::format("Delta token expired {} times consecutively, giving up", cursor_resets_));
    }
    spdlog::warn("Delta token expired for {} ({}/{}), performing full resync: {}", name_,
                 cursor_resets_, kCursorResetLimit, error.error.message());
    if (auto cleared = persistence::set_delta_token(env_.db, id_, std::nullopt); !cleared) {
      return failed(cleared.error().context("Database error").message());
    }
    cursor_.reset();
    full_ = true;
    pages_since_checkpoint_ = 0;
    seen_ids_.clear();
    seen_folders_.clear();
    retained_.clear();
    cursors_seen_.clear();
    counts_.skipped = 0;  // the new listing refuses its items again
    return std::nullopt;
  }

  Status apply(const store::ChangePage& page) {
    uint64_t deletions = 0, folders = 0;
    for (const auto& item : page.changes) {
      if (item.deleted) {
        ++deletions;
      } else if (item.is_folder) {
        ++folders;
      }
    }
    const uint64_t files = page.changes.size() - deletions - folders;
    retained_.insert(retained_.end(), page.retained.begin(), page.retained.end());
    persistence::DeltaCounts counts = counts_;
    int64_t unchanged = 0;
    if (traits_.items_by_id) {
      RETURN_IF_ERROR(persistence::apply_drive_delta_batch(
          env_.db, id_, page.changes, ignore_, counts, unix_now(), full_ ? &seen_ids_ : nullptr));
    } else {
      // A file listed as the catalogue holds it is rewritten as it was: no update to the user.
      // Items kept by id carry no path to compare.
      ASSIGN_OR_RETURN(unchanged, persistence::count_unchanged_remote_files(env_.db, id_,
                                                                            page.changes, ignore_));
      RETURN_IF_ERROR(persistence::apply_cloud_delta_batch(
          env_.db, id_, page.changes, ignore_, counts, unix_now(), full_ ? &seen_folders_ : nullptr,
          full_ ? &seen_ids_ : nullptr));
    }
    counts_ = counts;
    unchanged_ += unchanged;
    last_progress_ = env_.waiter.now();
    ++pages_applied_;
    spdlog::debug(
        "sync [{}]: page {} \u2014 {} items ({} files, {} folders, {} deletions) | totals: +{} "
        "~{} -{} | {:.1f}s",
        name_, pages_applied_, page.changes.size(), files, folders, deletions, counts_.added,
        counts_.updated, counts_.deleted, elapsed_seconds());
    env_.events.emit(models::kCloudSyncProgressEvent, models::CloudSyncProgress{id_, processed()});
    return {};
  }

  uint64_t processed() const {
    return static_cast<uint64_t>(counts_.added + counts_.updated + counts_.deleted);
  }

  RemoteSyncOutcome finish(const store::ChangePage& last) {
    const bool reconciled = !full_ || reconcile();
    // A feed that follows cursors and gave none at the end (Graph promises a delta link on the
    // last page; an answer without one must still end the run) keeps the cursor stored before,
    // and the next run continues from there.
    const bool keeps_cursor = traits_.follows_cursor && !last.final_cursor;
    if (keeps_cursor) {
      spdlog::warn("sync [{}]: the last page gave no cursor; the stored one is kept", name_);
    }
    const Status saved =
        keeps_cursor ? persistence::finish_remote_sync_keeping_cursor(env_.db, id_)
                     : persistence::finish_remote_sync(
                           env_.db, id_, traits_.follows_cursor ? last.final_cursor : std::nullopt);
    if (!saved) return failed(saved.error().context("Database error").message());
    indexer::emit_source_count(env_.events, env_.db, id_);
    if (full_) feed_.listing_complete(reconciled);
    const SyncStats stats{static_cast<uint64_t>(counts_.added),
                          static_cast<uint64_t>(counts_.updated - unchanged_),
                          static_cast<uint64_t>(counts_.deleted)};
    spdlog::info("sync [{}]: complete \u2014 {} pages in {:.1f}s | +{} ~{} -{} ({} total)", name_,
                 pages_applied_, elapsed_seconds(), stats.files_added, stats.files_updated,
                 stats.files_deleted, processed());
    // What was written stands and the next run goes on from here, but the source is not whole:
    // the run ends with the error that says so in place of its completion.
    if (counts_.skipped > 0) {
      return failed(fmt::format(
          "Sync incomplete: {} item(s) and what lies below them were left out, as the catalogue "
          "cannot hold their names or they lie more than {} folders deep",
          counts_.skipped, persistence::kMaxRemoteDepth));
    }
    env_.events.emit(models::kCloudSyncCompletedEvent,
                     models::CloudSyncCompleted{id_, stats.files_added, stats.files_updated,
                                                stats.files_deleted});
    return RemoteSyncOutcome::completed(stats);
  }

  // After a full listing: what the catalogue holds below the retained subtrees stays, then the
  // folders and files the listing no longer reports go. False when something could not be
  // checked, so that the feed keeps its earlier state.
  bool reconcile() {
    if (!retained_.empty()) {
      auto kept = keep_retained();
      if (!kept) {
        spdlog::warn(
            "sync [{}]: could not resolve retained subtrees ({}); skipping "
            "reconciliation so nothing is pruned in error",
            name_, kept.error().message());
        return false;
      }
      spdlog::info("sync [{}]: {} retained subtree(s) covering {} indexed file(s) left intact",
                   name_, retained_.size(), *kept);
    }
    bool complete = reconcile_folder_rows();
    auto pruned = persistence::prune_missing_remote_ids(env_.db, id_, seen_ids_);
    if (!pruned) {
      spdlog::warn("Reconciliation failed for {}: {}", name_, pruned.error().message());
      complete = false;
    } else if (*pruned > 0) {
      spdlog::info("Reconciliation: removed {} stale entries for {}", *pruned, name_);
      counts_.deleted += *pruned;
    }
    return complete;
  }

  // The files and folders the catalogue holds at or below the retained subtrees count as seen.
  Result<uint64_t> keep_retained() {
    uint64_t files = 0;
    ASSIGN_OR_RETURN(auto rows, persistence::remote_ids_of_source(env_.db, id_));
    for (auto& [path, remote_id] : rows) {
      if (!covered_by_any(retained_, path)) continue;
      seen_ids_.insert(std::move(remote_id));
      ++files;
    }
    ASSIGN_OR_RETURN(auto paths, persistence::folder_paths_of_source(env_.db, id_));
    for (auto& path : paths) {
      if (covered_by_any(retained_, path)) seen_folders_.insert(std::move(path));
    }
    return files;
  }

  bool reconcile_folder_rows() {
    // Items kept by id move with their folders during the listing: their folders are where the
    // items stand at its end.
    if (traits_.items_by_id) {
      auto placed = persistence::drive_folder_paths(env_.db, id_, seen_ids_);
      if (!placed) {
        spdlog::warn("Folder reconciliation failed for {}: {}", name_, placed.error().message());
        return false;
      }
      seen_folders_ = std::move(*placed);
    }
    auto folders = persistence::reconcile_folders(env_.db, id_, seen_folders_, unix_now());
    if (!folders) {
      spdlog::warn("Folder reconciliation failed for {}: {}", name_, folders.error().message());
      return false;
    }
    if (folders->removed != 0 || folders->upserted != 0) {
      spdlog::info("Folder reconciliation for {}: -{} ~{} (inserts + parent_path repairs)", name_,
                   folders->removed, folders->upserted);
    }
    return true;
  }

  const SyncEnvironment& env_;
  const int64_t id_;
  const std::string name_;
  store::ChangeFeed& feed_;
  const store::FeedTraits traits_;
  std::optional<std::string> cursor_;
  const persistence::IgnoreGlobs* ignore_;
  const CancellationToken& token_;
  // Waited for when the run ends early: a request in flight finishes before the run returns.
  std::future<store::FeedResult<store::ChangePage>> ahead_;

  bool full_ = false;
  bool stalled_ = false;
  std::set<std::string> seen_ids_;
  std::set<std::string> seen_folders_;
  std::vector<std::string> retained_;
  std::set<size_t> cursors_seen_;
  persistence::DeltaCounts counts_;
  // Files the listing reported as the catalogue already held them.
  int64_t unchanged_ = 0;
  uint32_t pages_applied_ = 0;
  uint32_t cursor_resets_ = 0;
  uint32_t pages_since_checkpoint_ = 0;
  SyncWaiter::TimePoint start_{};
  SyncWaiter::TimePoint last_progress_{};
};

}  // namespace

SyncWaiter& real_sync_waiter() {
  static RealSyncWaiter waiter;
  return waiter;
}

RemoteSyncOutcome sync_from_feed(const SyncEnvironment& env, const models::Source& source,
                                 store::ChangeFeed& feed, const persistence::IgnoreGlobs* ignore,
                                 const CancellationToken& token) {
  return SyncRun(env, source, feed, ignore, token).run();
}

RemoteSyncOutcome sync_cloud_source(const SyncEnvironment& env, const models::Source& source,
                                    const CancellationToken& token,
                                    std::shared_ptr<net::HttpClient> http) {
  const models::CloudDetails* cloud = source.cloud();
  if (cloud == nullptr) {
    return RemoteSyncOutcome::failed("Only cloud sources sync through the cloud delta engine",
                                     /*needs_announcing=*/true);
  }
  store::CloudChangeFeed feed(cloud->provider, cloud->account_id, source.name, std::move(http));
  const auto ignore = indexer::build_ignore_globs(source.ignore_patterns);
  return sync_from_feed(env, source, feed, ignore.get(), token);
}

RemoteSyncOutcome sync_network_source(std::shared_ptr<const network::NetworkConnector> connector,
                                      const SyncEnvironment& env, const models::Source& source,
                                      const CancellationToken& token) {
  auto settings = network::network_source_settings(source);
  if (!settings) {
    const std::string text = settings.error().message();
    env.events.emit(models::kCloudSyncErrorEvent, models::CloudSyncError{source.id, text});
    return RemoteSyncOutcome::failed(text, /*needs_announcing=*/false);
  }
  settings->cancellation = token;
  store::NetworkChangeFeed feed(std::move(connector), std::move(*settings), source.name);
  std::optional<IgnorePatternGlobs> ignore;
  if (!source.ignore_patterns.empty()) {
    ignore.emplace(indexer::IgnoreRules::compile(source.ignore_patterns));
  }
  return sync_from_feed(env, source, feed, ignore ? &*ignore : nullptr, token);
}

}  // namespace kendrivel::sources
