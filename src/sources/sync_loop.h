// The one synchronisation loop of remote sources: a store's change feed written into the
// catalogue page by page, each page in one transaction and announced ("cloud-sync-progress"),
// from the stored cursor of a feed that follows one, else as a full listing after which the
// catalogue is made to match what was listed. One rule for every kind of source:
// - checkpoints: an incremental run stores its cursor every ten pages, once the pages before it
//   are committed, and at the end with the run's time and status idle, so a run that stops
//   anywhere replays pages and never skips one;
// - retries: each page under the one retry policy (net/retry_policy.h) with the sync's numbers;
//   an expired cursor starts a full listing (twice in a run at most);
// - cancellation: looked at before each page, after each page and during every wait;
// - a run with no page written for kStallLimit ends as timed out, its checkpoint kept;
// - the tray says "Syncing..." from the start of the run to its end, whatever the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "models/source.h"
#include "net/http_client.h"
#include "net/retry_policy.h"
#include "network/connector.h"
#include "persistence/store.h"
#include "store/change_feed.h"
#include "util/cancellation.h"
#include "util/event_sink.h"

namespace kendrivel::sources {

struct SyncStats {
  uint64_t files_added = 0;
  uint64_t files_updated = 0;
  uint64_t files_deleted = 0;
};

// How one run ended, in the terms every starter acts on.
struct RemoteSyncOutcome {
  enum class Kind { kCompleted, kCancelled, kTimedOut, kFailed };
  Kind kind = Kind::kCompleted;
  SyncStats stats{};
  // kFailed: the text shown to the user ("Database error: …", "Authentication required", …).
  std::string error{};
  // kFailed: the run has not sent "cloud-sync-error" for this failure itself.
  bool needs_announcing = true;
  // kFailed: the status the source is left in; "auth_required" keeps the account's way back
  // through re-authentication open.
  models::SyncStatus failed_status = models::SyncStatus::kError;

  static RemoteSyncOutcome completed(SyncStats stats) {
    return {.kind = Kind::kCompleted, .stats = stats, .needs_announcing = false};
  }
  static RemoteSyncOutcome cancelled() {
    return {.kind = Kind::kCancelled, .needs_announcing = false};
  }
  static RemoteSyncOutcome timed_out() {
    return {.kind = Kind::kTimedOut, .needs_announcing = false};
  }
  static RemoteSyncOutcome failed(std::string error, bool needs_announcing,
                                  models::SyncStatus failed_status = models::SyncStatus::kError) {
    return {.kind = Kind::kFailed,
            .error = std::move(error),
            .needs_announcing = needs_announcing,
            .failed_status = failed_status};
  }
};

// The waits (those of the one retry policy) and the monotonic time of a run; tests hand in
// virtual time.
class SyncWaiter : public net::RetryWaiter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual TimePoint now() const = 0;
};

// Real time, waiting as net::sleeping_waiter() does.
SyncWaiter& real_sync_waiter();

inline constexpr auto kStallLimit = std::chrono::seconds(300);

// A page is asked for up to four times, 5 s after the first failure and twice as long after
// each further one, or after the wait a busy service asks for. A background run can wait a service
// out for longer than a user's transfer would; what ends it is the stall limit, which keeps its
// checkpoint for the next run.
inline constexpr net::RetryPolicy kSyncRetryPolicy{.max_attempts = 4,
                                                   .first_pause = std::chrono::seconds(5),
                                                   .longest_wait = std::chrono::hours(24)};

struct SyncEnvironment {
  const persistence::Database& db;
  EventSink& events;
  SyncWaiter& waiter = real_sync_waiter();
  // The tray's syncing indicator; empty: the desktop's tray tooltip (util/tray_tooltip).
  std::function<void(bool syncing)> set_tray_syncing{};
};

// One run of `feed` into the source's rows, leaving out what `ignore` matches. The caller has
// claimed the source ("syncing") and registered `token`; a completed run has written "idle" through
// its final checkpoint. Every failure has been announced once with "cloud-sync-error" by the run.
RemoteSyncOutcome sync_from_feed(const SyncEnvironment& env, const models::Source& source,
                                 store::ChangeFeed& feed, const persistence::IgnoreGlobs* ignore,
                                 const CancellationToken& token);

// sync_from_feed with the change feed of a OneDrive or Dropbox source and its ignore patterns as
// shell globs (`http`: the client its
// requests go through, the providers' own without one).
RemoteSyncOutcome sync_cloud_source(const SyncEnvironment& env, const models::Source& source,
                                    const CancellationToken& token,
                                    std::shared_ptr<net::HttpClient> http = {});

// sync_from_feed with the change feed of a network source over `connector`, and its ignore
// patterns under the rules of local folders.
RemoteSyncOutcome sync_network_source(std::shared_ptr<const network::NetworkConnector> connector,
                                      const SyncEnvironment& env, const models::Source& source,
                                      const CancellationToken& token);

}  // namespace kendrivel::sources
