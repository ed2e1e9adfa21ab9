// One synchronisation run of a cloud source (OneDrive or Dropbox) into the catalogue: from the
// stored cursor, or a full listing without one, page by page, each page applied in one
// transaction and announced. A cursor is stored only after the pages before it are committed
// (every ten pages of an incremental run, and at the end), so a run that stops anywhere replays
// pages, never skips them. The run deals with expired tokens, throttling, passing server and
// network failures, an expired cursor, cancellation and stalls itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/cloud_error.h"
#include "cloud/dropbox_api.h"
#include "models/source.h"
#include "net/http_client.h"
#include "net/retry_policy.h"
#include "persistence/store.h"
#include "util/cancellation.h"
#include "util/event_sink.h"

namespace kendrivel::cloud {

struct SyncStats {
  uint64_t files_added = 0;
  uint64_t files_updated = 0;
  uint64_t files_deleted = 0;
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

struct CloudSyncEnvironment {
  const persistence::Database& db;
  EventSink& events;
  SyncWaiter& waiter = real_sync_waiter();
  // The tray's syncing indicator; empty without a tray.
  std::function<void(bool syncing)> set_tray_syncing{};
  // Null: a new client for each run.
  std::shared_ptr<net::HttpClient> http{};
};

inline constexpr auto kStallLimit = std::chrono::seconds(300);

// The caller has claimed the source (status "syncing") and registered `token`; the engine
// writes "idle" only through the final checkpoint, and "auth_required" or "error" when the
// account needs the user.
CloudResult<SyncStats> sync_cloud_source(const CloudSyncEnvironment& env,
                                         const models::Source& source,
                                         const CancellationToken& token);

}  // namespace kendrivel::cloud
