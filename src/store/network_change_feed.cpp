/*
 * Turns a connector's listing into change pages and tidies up when the listing is done. Each
 * successful next adds the page's abandoned upload names to leftovers_, and listing_complete later
 * deletes them through the same connector, so it belongs after the last page. Errors in next reach
 * the caller; those in listing_complete end in the log.
 */
#include "store/network_change_feed.h"

#include <spdlog/spdlog.h>

#include "network/retry.h"

namespace kendrivel::store {

NetworkChangeFeed::NetworkChangeFeed(std::shared_ptr<const network::NetworkConnector> connector,
                                     network::ConnectorSettings settings, std::string name)
    : connector_(std::move(connector)), settings_(std::move(settings)), name_(std::move(name)) {}

FeedTraits NetworkChangeFeed::traits() const {
  return {.follows_cursor = connector_->descriptor().capabilities.cursor_sync,
          .items_by_id = false,
          .fetch_ahead = false};
}

// Cancellation gets its own FeedError, so the caller can tell a stopped run from a failed one.
FeedResult<ChangePage> NetworkChangeFeed::next(const std::optional<std::string>& cursor) {
  auto page = connector_->enumerate(settings_, cursor);
  if (!page) {
    const Error& error = page.error();
    if (error.code() == ErrorCode::kCancelled) return std::unexpected(FeedError::cancelled());
    return std::unexpected(FeedError{FeedError::Kind::kFailure, error});
  }
  leftovers_.insert(leftovers_.end(), page->leftovers.begin(), page->leftovers.end());
  // The initialisers run in order: next_cursor copies the cursor before final_cursor moves it
  // away.
  return ChangePage{.changes = std::move(page->entries),
                    .has_more = page->has_more,
                    .next_cursor = page->cursor,
                    .final_cursor = std::move(page->cursor),
                    .retained = std::move(page->retained),
                    .position = std::move(page->position)};
}

// The connector's sync state is committed only after a full reconciliation; the leftovers are
// handled in either case.
void NetworkChangeFeed::listing_complete(bool reconciled) {
  if (!reconciled) {
    spdlog::warn(
        "network sync [{}]: reconciliation incomplete \u2014 connector sync state not "
        "committed",
        name_);
  } else if (auto committed = connector_->commit_sync_state(settings_); !committed) {
    spdlog::warn(
        "network sync [{}]: connector could not commit sync state ({}); next sync will "
        "re-verify",
        name_, committed.error().message());
  }
  // A failure is only logged: the next listing finds the name again.
  const net::RetryContext retries{.cancel = settings_.cancellation.value_or(CancellationToken{})};
  for (const std::string& path : leftovers_) {
    // Checked before each deletion; returning here skips the clear below, so leftovers_ keeps its
    // names.
    if (retries.cancel.is_cancelled()) return;
    if (auto removed = network::delete_with_retry(*connector_, settings_, path, retries);
        !removed) {
      spdlog::warn("network sync [{}]: could not remove the abandoned upload {}: {}", name_, path,
                   removed.error().message());
    } else {
      spdlog::info("network sync [{}]: removed the abandoned upload {}", name_, path);
    }
  }
  // Names whose deletion failed are dropped too, so a later call does not repeat this round.
  leftovers_.clear();
}

}  // namespace kendrivel::store
