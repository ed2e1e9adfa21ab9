/*
 * Runs one synchronisation of a cloud source: it obtains a valid token, walks the change feed page
 * by page, writes each page to the database and stores the closing cursor. A SyncRun holds the
 * state of one run and goes from run() through page_loop() to finish(), with after_failure()
 * deciding whether a failed fetch is tried again. With a stored cursor the run takes only changes;
 * without one it lists everything and finally removes what the listing did not report. While a
 * page is written, a second thread fetches the next one, but pages are applied strictly in order.
 */
#include "cloud/delta_sync.h"

#include <future>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/credentials.h"
#include "cloud/delta_pages.h"
#include "cloud/oauth.h"
#include "cloud/oauth_config.h"
#include "indexer/remote_ignore_globs.h"
#include "indexer/source_counts.h"
#include "models/event_names.h"
#include "models/event_payloads.h"
#include "net/credential_origin.h"
#include "net/redact.h"
#include "persistence/remote_delta.h"
#include "persistence/sources.h"
#include "util/clock.h"

namespace kendrivel::cloud {
namespace {

using models::CloudProvider;
using models::SyncStatus;

// Failed fetches in a row that are retried for network and gateway errors, with waits of 5, 10 and
// 15 seconds; the fourth failure ends the run.
constexpr uint32_t kRetryLimit = 3;
constexpr uint32_t kRateLimitLimit = 5;
// Counted over the whole run: unlike the two limits above, a page that arrives does not clear it.
constexpr uint32_t kCursorResetLimit = 2;
constexpr uint32_t kPagesPerCheckpoint = 10;
constexpr uint64_t kDefaultRateLimitWait = 60;

class RealSyncWaiter final : public SyncWaiter {
 public:
  // A steady clock, so that setting the system time neither triggers nor hides a stall. Token
  // expiry is compared with unix_now() instead.
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool wait(std::chrono::milliseconds duration, const CancellationToken& token) override {
    return net::sleeping_waiter().wait(duration, token);
  }
};

void emit_sync_error(EventSink& events, int64_t source_id, const CloudError& error) {
  events.emit(models::kCloudSyncErrorEvent,
              models::CloudSyncError{source_id, error.display_text()});
}

// The provider client of one run; rebuilt when the token is renewed.
class ProviderPages {
 public:
  ProviderPages(CloudProvider provider, std::shared_ptr<net::HttpClient> http)
      : provider_(provider), http_(std::move(http)) {}
  void use_token(const std::string& token) { token_ = token; }
  // Builds a client for each call from the current token, so use_token takes effect with the next
  // fetch. It changes no member, which lets a copy of this object fetch on another thread.
  CloudResult<DeltaPage> fetch(const std::optional<std::string>& cursor) const {
    if (provider_ == CloudProvider::kDropbox) {
      return fetch_dropbox_delta_page(new_dropbox_client(http_, dropbox_endpoints(), token_),
                                      cursor);
    }
    return fetch_graph_delta_page(new_graph_client(http_, graph_base_url(), token_), cursor);
  }
  // 410 from Graph, 409 from Dropbox: the cursor has expired.
  bool is_cursor_reset(const CloudError& error) const {
    return error.kind() == CloudError::Kind::kApi &&
           error.status() == (provider_ == CloudProvider::kDropbox ? 409 : 410);
  }

 private:
  CloudProvider provider_;
  std::shared_ptr<net::HttpClient> http_;
  std::string token_;
};

// Exchanges the stored refresh token for new credentials without saving them; renew_token does
// that.
CloudResult<CredentialBlob> renew(CloudProvider provider, const CredentialBlob& stored,
                                  net::HttpClient& http) {
  return provider == CloudProvider::kDropbox
             ? refresh_dropbox_token(stored.refresh_token, http)
             : refresh_access_token(onedrive_oauth_config(), stored.refresh_token, http);
}

// The state of a single run, used once: counters, cursor and seen sets are not reset for a second
// call of run(). It keeps references to the environment and the cancellation token, so both must
// outlive it.
class SyncRun {
 public:
  SyncRun(const CloudSyncEnvironment& env, const models::Source& source,
          const models::CloudDetails& cloud, const CancellationToken& token)
      : env_(env),
        id_(source.id),
        name_(source.name),
        account_id_(cloud.account_id),
        provider_(cloud.provider),
        cursor_(cloud.delta_token),
        ignore_(indexer::build_ignore_globs(source.ignore_patterns)),
        token_(token),
        http_(env.http ? env.http : provider_http_client()),
        pages_(provider_, http_) {}

  // The token comes first, so a run that cannot get one returns before the started event and
  // before the tray shows syncing.
  CloudResult<SyncStats> run() {
    auto access = access_token();
    if (!access) return std::unexpected(std::move(access.error()));
    pages_.use_token(*access);

    start_ = last_progress_ = env_.waiter.now();
    env_.events.emit(models::kCloudSyncStartedEvent, models::CloudSyncStarted{id_});
    spdlog::info("sync [{}]: starting delta sync (source_id={})", name_, id_);
    tray(true);
    // Must come before full_ is set: dropping the cursor here is what turns the run into a full
    // listing.
    if (provider_ == CloudProvider::kOneDrive) keep_usable_graph_cursor();
    full_ = !cursor_.has_value();
    // The starting cursor counts as followed, so a later page that links back to it is caught too.
    if (cursor_) cursors_seen_.insert(*cursor_);
    auto outcome = page_loop();
    tray(false);
    return outcome;
  }

 private:
  // The stored token while it has not expired, else a renewed one, stored first.
  CloudResult<std::string> access_token() {
    auto stored = retrieve_tokens(account_id_);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Strictly later than now: a token whose expiry equals unix_now() is renewed.
    if (stored->expires_at > unix_now()) return std::move(stored->access_token);
    spdlog::debug("Access token expired for {}, attempting refresh", name_);
    return renew_token(*stored, /*before_start=*/true);
  }

  // Renews and stores the credentials, and returns the access token only once they are saved. A
  // refused renewal marks the source as needing the user and is returned as auth_required,
  // whatever the provider's own error was; the original goes to the log.
  CloudResult<std::string> renew_token(const CredentialBlob& stored, bool before_start) {
    auto renewed = renew(provider_, stored, *http_);
    if (!renewed) {
      spdlog::error("Token refresh failed for {}: {}, marking as auth_required", name_,
                    net::redact_urls(renewed.error().display_text()));
      (void)persistence::set_sync_outcome_status(env_.db, id_, SyncStatus::kAuthRequired);
      emit_sync_error(env_.events, id_, CloudError::auth_required());
      return std::unexpected(CloudError::auth_required());
    }
    if (auto saved = store_tokens(account_id_, renewed->access_token, renewed->refresh_token,
                                  renewed->expires_at);
        !saved) {
      // Before the start the storage failure is only returned to the caller; during the run it is
      // announced as an event as well.
      if (!before_start) emit_sync_error(env_.events, id_, saved.error());
      return std::unexpected(std::move(saved.error()));
    }
    spdlog::debug("Token refresh successful for {}", name_);
    return std::move(renewed->access_token);
  }

  // A stored delta link is followed only when the token may go with it, and only once the
  // source's items are kept by id (a catalogue written before that needs a full listing first);
  // otherwise it is dropped and the run lists everything.
  void keep_usable_graph_cursor() {
    // Without a cursor the run is a full listing already and there is nothing to check.
    if (!cursor_) return;
    std::string why;
    if (auto kept = net::check_credential_origin(*cursor_, graph_base_url()); !kept) {
      why = kept.error().message();
    } else if (auto kept_by_id = persistence::has_drive_items(env_.db, id_);
               !kept_by_id || !*kept_by_id) {
      // A failed lookup lands here too: a full listing is the fallback when it is unknown how the
      // items are kept.
      why = "the source's items are not kept by id yet";
    } else {
      return;
    }
    spdlog::warn("sync [{}]: stored delta link dropped ({}), performing full resync", name_, why);
    (void)persistence::set_delta_token(env_.db, id_, std::nullopt);
    cursor_.reset();
  }

  void tray(bool syncing) const {
    if (env_.set_tray_syncing) env_.set_tray_syncing(syncing);
  }

  double elapsed_seconds() const {
    return std::chrono::duration<double>(env_.waiter.now() - start_).count();
  }

  // Ends the run with the error after announcing it.
  CloudResult<SyncStats> fail_with(CloudError error) {
    emit_sync_error(env_.events, id_, error);
    return std::unexpected(std::move(error));
  }

  // Each round takes one page or deals with one failure. Throughout, cursor_ names the first page
  // not yet applied: it moves on only after apply() succeeds, so storing it never skips a page.
  CloudResult<SyncStats> page_loop() {
    for (;;) {
      if (token_.is_cancelled()) return std::unexpected(CloudError::sync_cancelled());
      // Only the start and an applied page count as progress, so time spent waiting for retries
      // and rate limits adds to the idle time.
      const auto idle = env_.waiter.now() - last_progress_;
      if (idle > kStallLimit) {
        spdlog::warn("Sync stalled for {} (no progress for {} minutes), saving checkpoint", name_,
                     std::chrono::duration_cast<std::chrono::minutes>(idle).count());
        // A full listing saves no cursor, because the next run would then start as an incremental
        // one and skip the reconciliation.
        if (!full_ && cursor_) (void)persistence::set_delta_token(env_.db, id_, cursor_);
        return std::unexpected(CloudError::sync_timed_out());
      }
      auto page = next_page();
      if (!page) {
        auto next = after_failure(std::move(page.error()));
        if (!next) return std::unexpected(std::move(next.error()));
        continue;
      }
      // A page answered after the run was cancelled is not applied: removing a source cancels
      // its run and then deletes its rows, which the page would write again or fail on.
      if (token_.is_cancelled()) return std::unexpected(CloudError::sync_cancelled());
      // A page that arrived ends the streak of failures, so the limits apply to failures in a row
      // and a long run may renew its token more than once.
      retries_ = 0;
      rate_limits_ = 0;
      renewed_mid_run_ = false;
      // A continuation already followed in this run would repeat the listing for ever.
      if (page->has_more && page->next_cursor && !cursors_seen_.insert(*page->next_cursor).second) {
        // For example, a run starting at A whose page leads to B, and whose page B leads back to
        // A, stops here: A is already in the set. The page carrying the repeated link is not
        // applied.
        return fail_with(CloudError::api(
            0, "The provider sent a page link already followed in this run; sync stopped"));
      }
      // Started before apply() so that the two overlap. If apply() fails or the run is cancelled,
      // the fetched page is dropped unread.
      if (page->has_more) fetch_ahead(page->next_cursor);
      if (auto applied = apply(*page); !applied) return std::unexpected(std::move(applied.error()));
      if (token_.is_cancelled()) return std::unexpected(CloudError::sync_cancelled());
      if (page->has_more) {
        cursor_ = page->next_cursor;
        // Counts only pages that have a successor: in an incremental run the 10th, 20th and so on
        // store the cursor of the page after them. The last page goes to finish() instead.
        if (!full_ && ++pages_since_checkpoint_ >= kPagesPerCheckpoint) {
          pages_since_checkpoint_ = 0;
          if (auto saved = persistence::set_delta_token(env_.db, id_, cursor_); !saved) {
            // A lost checkpoint does not end the run; it only means that an interrupted run would
            // resume from an older cursor.
            spdlog::warn("Failed to save checkpoint for {}: {}", name_, saved.error().message());
          }
        }
        continue;
      }
      return finish(std::move(page->final_cursor));
    }
  }

  // The next page is asked for while the one before it is written, so that the provider's
  // answer and its decoding overlap the catalogue's transaction rather than follow it. A thread
  // of its own for it: its time is spent waiting on the network and decoding, beside the
  // writer's, and the whole first sync takes that much less (bench/cloud_sync_bench). It only
  // reads: whatever it brings is handled in order by the loop, as if fetched there.
  void fetch_ahead(const std::optional<std::string>& cursor) {
    // The lambda holds its own copies of the client data and the cursor, so the loop may change
    // cursor_ meanwhile without a data race.
    ahead_ = std::async(std::launch::async,
                        [pages = pages_, cursor]() { return pages.fetch(cursor); });
  }

  // The page fetched ahead, else the one at the cursor.
  CloudResult<DeltaPage> next_page() {
    if (!ahead_.valid()) return pages_.fetch(cursor_);
    // get() empties the future, so after a failed page the next round fetches again from cursor_,
    // with the token then in use.
    return ahead_.get();
  }

  // Writes one page and reports progress. The seen sets are filled only in a full listing, where
  // reconcile() needs them; for OneDrive only ids are collected, as folder paths are looked up at
  // the end.
  CloudResult<void> apply(const DeltaPage& page) {
    uint64_t deletions = 0, folders = 0;
    for (const auto& item : page.items) {
      if (item.deleted) {
        // Tested first, so a deleted folder counts as a deletion and not as a folder. These three
        // numbers serve the log line only.
        ++deletions;
      } else if (item.is_folder) {
        ++folders;
      }
    }
    // With 10 items, 2 deletions and 3 folders this gives 5 files.
    const uint64_t files = page.items.size() - deletions - folders;
    // The batch works on a copy, so the totals stay as they were if it fails.
    persistence::DeltaCounts counts = counts_;
    auto applied =
        provider_ == CloudProvider::kOneDrive
            ? persistence::apply_drive_delta_batch(env_.db, id_, page.items, ignore_.get(), counts,
                                                   unix_now(), full_ ? &seen_ids_ : nullptr)
            : persistence::apply_cloud_delta_batch(env_.db, id_, page.items, ignore_.get(), counts,
                                                   unix_now(), full_ ? &seen_folders_ : nullptr,
                                                   full_ ? &seen_ids_ : nullptr);
    if (!applied) {
      CloudError error = CloudError::database(applied.error().message());
      emit_sync_error(env_.events, id_, error);
      return std::unexpected(std::move(error));
    }
    counts_ = counts;
    last_progress_ = env_.waiter.now();
    ++pages_applied_;
    spdlog::debug(
        "sync [{}]: page {} — {} items ({} files, {} folders, {} deletions) | totals: +{} ~{} -{} "
        "| {:.1f}s",
        name_, pages_applied_, page.items.size(), files, folders, deletions, counts_.added,
        counts_.updated, counts_.deleted, elapsed_seconds());
    env_.events.emit(models::kCloudSyncProgressEvent, models::CloudSyncProgress{id_, processed()});
    return {};
  }

  uint64_t processed() const {
    return static_cast<uint64_t>(counts_.added + counts_.updated + counts_.deleted);
  }

  // Waits out the failure and answers success to fetch again, or the error that ends the run.
  CloudResult<void> after_failure(CloudError error) {
    using Kind = CloudError::Kind;
    if (error.kind() == Kind::kAuthRequired) {
      // An access token can expire during a long run; one renewal is tried before the source
      // is marked as needing the user.
      if (!renewed_mid_run_) {
        // Set before the attempt, so a token refused again before any page arrives leads to
        // auth_required instead of another renewal.
        renewed_mid_run_ = true;
        auto stored = retrieve_tokens(account_id_);
        if (stored && !stored->refresh_token.empty()) {
          auto renewed = renew_token(*stored, /*before_start=*/false);
          if (!renewed) return std::unexpected(std::move(renewed.error()));
          pages_.use_token(*renewed);
          return {};
        }
      }
      spdlog::error("Token expired during sync for {}, marking as auth_required", name_);
      (void)persistence::set_sync_outcome_status(env_.db, id_, SyncStatus::kAuthRequired);
      emit_sync_error(env_.events, id_, CloudError::auth_required());
      return std::unexpected(CloudError::auth_required());
    }
    // Ends the run at once, with status error and without a renewal or retry.
    if (error.kind() == Kind::kMissingScope) {
      spdlog::error("Sync failed for {}: {}", name_, error.display_text());
      (void)persistence::set_sync_outcome_status(env_.db, id_, SyncStatus::kError);
      emit_sync_error(env_.events, id_, error);
      return std::unexpected(std::move(error));
    }
    // Other API statuses, 500 among them, are not retried and fall through to the end of the
    // function.
    const bool server_error =
        error.kind() == Kind::kApi &&
        (error.status() == 502 || error.status() == 503 || error.status() == 504);
    if ((error.kind() == Kind::kNetwork || server_error) && retries_ < kRetryLimit) {
      ++retries_;
      const auto wait = std::chrono::seconds(5 * retries_);
      if (server_error) {
        spdlog::warn("Server error ({}) for {}, retry {}/{} in {} seconds", error.status(), name_,
                     retries_, kRetryLimit, wait.count());
      } else {
        spdlog::warn("Network error for {} ({}), retry {}/{} in {} seconds", name_,
                     net::redact_urls(error.detail()), retries_, kRetryLimit, wait.count());
      }
      return wait_or_cancel(wait);
    }
    if (error.kind() == Kind::kRateLimited) {
      // Five waits are allowed; the sixth refusal in a row gives up, and the message then says 6
      // times.
      if (++rate_limits_ > kRateLimitLimit) {
        CloudError given_up = CloudError::api(
            429, fmt::format("Rate limited {} times consecutively, giving up", rate_limits_));
        emit_sync_error(env_.events, id_, given_up);
        return std::unexpected(std::move(given_up));
      }
      // The provider's own delay wins; 60 seconds apply only when it gave none.
      const uint64_t seconds = error.retry_after_seconds().value_or(kDefaultRateLimitWait);
      spdlog::warn("Rate limited for {} ({}/{}), waiting {} seconds before retry", name_,
                   rate_limits_, kRateLimitLimit, seconds);
      return wait_or_cancel(std::chrono::seconds(seconds));
    }
    if (pages_.is_cursor_reset(error)) {
      if (++cursor_resets_ > kCursorResetLimit) {
        CloudError given_up = CloudError::api(
            error.status(),
            fmt::format("Delta token expired {} times consecutively, giving up", cursor_resets_));
        emit_sync_error(env_.events, id_, given_up);
        return std::unexpected(std::move(given_up));
      }
      spdlog::warn("Delta token expired for {} ({}/{}), performing full resync", name_,
                   cursor_resets_, kCursorResetLimit);
      // The expired cursor has to leave the database before the new listing starts. Otherwise an
      // interruption would let the next run begin with it again.
      if (auto cleared = persistence::set_delta_token(env_.db, id_, std::nullopt); !cleared) {
        CloudError failed = CloudError::database(cleared.error().message());
        emit_sync_error(env_.events, id_, failed);
        return std::unexpected(std::move(failed));
      }
      // No page fetched ahead is pending here, since the failure came out of that future or from a
      // direct fetch. The next round therefore requests the first page of a full listing.
      cursor_.reset();
      full_ = true;
      pages_since_checkpoint_ = 0;
      // Ids and folders from the abandoned listing would keep entries from being removed that the
      // new one does not report, and its links may legitimately come up again.
      seen_ids_.clear();
      seen_folders_.clear();
      cursors_seen_.clear();
      return {};
    }
    // Reached by errors with no remedy here and by network or gateway errors whose retries are
    // used up.
    emit_sync_error(env_.events, id_, error);
    return std::unexpected(std::move(error));
  }

  CloudResult<void> wait_or_cancel(std::chrono::seconds duration) {
    // A wait cut short means cancellation, which is returned without an error event.
    if (!env_.waiter.wait(duration, token_)) return std::unexpected(CloudError::sync_cancelled());
    return {};
  }

  // Reconciles before the closing cursor is stored, so that removed entries are part of the totals
  // and of the source count. Without a closing cursor neither the cursor nor the count event is
  // written, and the run still completes with its totals.
  CloudResult<SyncStats> finish(std::optional<std::string> final_cursor) {
    if (full_) reconcile();
    if (final_cursor) {
      if (auto saved = persistence::finish_remote_sync(env_.db, id_, final_cursor); !saved) {
        return fail_with(CloudError::database(saved.error().message()));
      }
      indexer::emit_source_count(env_.events, env_.db, id_);
    }
    const SyncStats stats{static_cast<uint64_t>(counts_.added),
                          static_cast<uint64_t>(counts_.updated),
                          static_cast<uint64_t>(counts_.deleted)};
    spdlog::info("sync [{}]: complete — {} pages in {:.1f}s | +{} ~{} -{} ({} total)", name_,
                 pages_applied_, elapsed_seconds(), stats.files_added, stats.files_updated,
                 stats.files_deleted, processed());
    env_.events.emit(models::kCloudSyncCompletedEvent,
                     models::CloudSyncCompleted{id_, stats.files_added, stats.files_updated,
                                                stats.files_deleted});
    return stats;
  }

  // After a full listing: folders and files the listing no longer reports go.
  void reconcile() {
    reconcile_folder_rows();
    auto pruned = persistence::prune_missing_remote_ids(env_.db, id_, seen_ids_);
    if (!pruned) {
      spdlog::warn("Reconciliation failed for {}: {}", name_, pruned.error().message());
    } else if (*pruned > 0) {
      spdlog::info("Reconciliation: removed {} stale entries for {}", *pruned, name_);
      // Added after the last progress event, so the completed event can report more deletions than
      // progress did.
      counts_.deleted += *pruned;
    }
  }

  // Brings the folder rows in line with the listing. Dropbox folders were collected page by page;
  // for OneDrive the set is built here from the ids seen.
  void reconcile_folder_rows() {
    // Items kept by id move with their folders during the listing: their folders are where the
    // items stand at its end.
    if (provider_ == CloudProvider::kOneDrive) {
      auto placed = persistence::drive_folder_paths(env_.db, id_, seen_ids_);
      if (!placed) {
        spdlog::warn("Folder reconciliation failed for {}: {}", name_, placed.error().message());
        // For OneDrive seen_folders_ is still empty at this point, so going on would reconcile
        // against a listing without folders.
        return;
      }
      seen_folders_ = std::move(*placed);
    }
    auto folders = persistence::reconcile_folders(env_.db, id_, seen_folders_, unix_now());
    if (!folders) {
      spdlog::warn("Folder reconciliation failed for {}: {}", name_, folders.error().message());
    } else if (folders->removed != 0 || folders->upserted != 0) {
      spdlog::info("Folder reconciliation for {}: -{} ~{} (inserts + parent_path repairs)", name_,
                   folders->removed, folders->upserted);
    }
  }

  const CloudSyncEnvironment& env_;
  const int64_t id_;
  const std::string name_;
  const std::string account_id_;
  const CloudProvider provider_;
  std::optional<std::string> cursor_;
  std::unique_ptr<persistence::IgnoreGlobs> ignore_;
  const CancellationToken& token_;
  std::shared_ptr<net::HttpClient> http_;
  ProviderPages pages_;
  // Waited for when the run ends early: a request in flight finishes before the run returns.
  std::future<CloudResult<DeltaPage>> ahead_;

  // True when the run began without a cursor or lost it on the way. It switches checkpoints off
  // and the seen sets and reconciliation on.
  bool full_ = false;
  std::set<std::string> seen_ids_;
  std::set<std::string> seen_folders_;
  std::set<std::string> cursors_seen_;
  persistence::DeltaCounts counts_;
  uint32_t pages_applied_ = 0;
  uint32_t retries_ = 0;
  uint32_t rate_limits_ = 0;
  uint32_t cursor_resets_ = 0;
  uint32_t pages_since_checkpoint_ = 0;
  bool renewed_mid_run_ = false;
  SyncWaiter::TimePoint start_{};
  SyncWaiter::TimePoint last_progress_{};
};

}  // namespace

SyncWaiter& real_sync_waiter() {
  static RealSyncWaiter waiter;
  return waiter;
}

CloudResult<SyncStats> sync_cloud_source(const CloudSyncEnvironment& env,
                                         const models::Source& source,
                                         const CancellationToken& token) {
  const models::CloudDetails* cloud = source.cloud();
  // A source without cloud details is refused before a run is built, so no event is sent and no
  // status changes.
  if (cloud == nullptr) {
    return std::unexpected(
        CloudError::api(400, "Only cloud sources sync through the cloud delta engine"));
  }
  SyncRun run(env, source, *cloud, token);
  return run.run();
}

}  // namespace kendrivel::cloud
