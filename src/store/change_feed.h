// A store's change feed: the pages of changes the synchronisation loop (sources/sync_loop)
// writes into the catalogue. A feed either follows a cursor the service gives (OneDrive's delta
// links, Dropbox's list_folder cursors), so that a run continues where the last one stopped, or
// lists everything on each run (the WebDAV walk, S3 listings), and then the catalogue is made to
// match the listing at its end. A feed only fetches: it never waits, retries or writes the
// catalogue; it says what each failure means and the loop acts on that.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "net/retry_policy.h"
#include "persistence/remote_delta.h"
#include "util/cancellation.h"
#include "util/result.h"

namespace kendrivel::store {

struct ChangePage {
  std::vector<persistence::RemoteChange> changes;
  // Another page of this listing follows, asked for with next_cursor.
  bool has_more = false;
  std::optional<std::string> next_cursor;
  // On the last page: what the next run continues from (a feed that follows cursors may give
  // none, and then nothing is stored).
  std::optional<std::string> final_cursor;
  // Folders whose whole subtree the service proved unchanged without listing it: what the
  // catalogue holds at and below them stays.
  std::vector<std::string> retained;
  // Where the listing stands at the service, when next_cursor carries more than that: a run
  // that comes to a position twice would list for ever. Without it next_cursor is the position.
  std::optional<std::string> position;
};

// Why a page did not come, in the terms the loop acts on; `error` is what the user is shown.
struct FeedError {
  enum class Kind {
    kFailure,         // the error's remote failure says whether asking again may help
    kCursorExpired,   // the cursor no longer works: the source is listed again from the start
    kSignInRequired,  // the account's sign-in is gone: the source waits for the user
    kCancelled,       // the run's cancellation ended the request
  };
  Kind kind = Kind::kFailure;
  Error error{ErrorCode::kInternal, ""};

  static FeedError cancelled() { return {Kind::kCancelled, net::cancelled_error()}; }
};

template <typename T>
class [[nodiscard]] FeedResult : public std::expected<T, FeedError> {
 public:
  using std::expected<T, FeedError>::expected;
  using std::expected<T, FeedError>::operator=;
};

struct FeedTraits {
  // The feed continues from a stored cursor; otherwise every run is a full listing.
  bool follows_cursor = false;
  // Changes name their parent by id and carry no path (OneDrive): the catalogue keeps such
  // items by id and places them under their parents.
  bool items_by_id = false;
  // The next page may be asked for while the one before it is written: fetching reads nothing
  // that the writes change.
  bool fetch_ahead = false;
};

class ChangeFeed {
 public:
  virtual ~ChangeFeed() = default;

  virtual FeedTraits traits() const = 0;

  // Makes the feed ready for its first page (an access token that has expired is renewed).
  virtual FeedResult<void> open() { return {}; }

  // Whether a stored cursor may be followed; a refusal says why, and the source is listed in full.
  virtual Status check_cursor(const std::string& cursor) const {
    (void)cursor;
    return {};
  }

  // One page: the first of a full listing without a cursor, else the one at the cursor. A failed
  // call may be repeated with the same cursor.
  virtual FeedResult<ChangePage> next(const std::optional<std::string>& cursor) = 0;

  // Once a listing was written: `reconciled` says whether its end steps all held, so that the
  // feed may keep what it gathered for the next listing.
  virtual void listing_complete(bool reconciled) { (void)reconciled; }
};

}  // namespace kendrivel::store
