/*
 * Fetches pages of changes from OneDrive or Dropbox with an account's access token. open has to
 * come first, since it loads the token from the credential store, or renews it, into
 * access_token_, which fetch puts into the client it builds. next wraps fetch and, when the
 * service refuses the token, renews it and asks for the same page again. Errors of the cloud layer
 * and the credential store pass through feed_error, which turns them into the kinds the sync loop
 * acts on.
 */
#include "store/cloud_change_feed.h"

#include <spdlog/spdlog.h>

#include "cloud/account_clients.h"
#include "cloud/cloud_retry.h"
#include "cloud/delta_pages.h"
#include "cloud/oauth.h"
#include "cloud/oauth_config.h"
#include "net/credential_origin.h"
#include "net/redact.h"
#include "util/clock.h"

namespace kendrivel::store {
namespace {

using models::CloudProvider;

// position stays unset, so next_cursor itself serves as the position by which a repeated listing
// is noticed.
ChangePage change_page(cloud::DeltaPage page) {
  return {.changes = std::move(page.items),
          .has_more = page.has_more,
          .next_cursor = std::move(page.next_cursor),
          .final_cursor = std::move(page.final_cursor),
          .retained = {}};
}

FeedError sign_in_required() {
  return {FeedError::Kind::kSignInRequired, cloud::cloud_failure::auth_required()};
}

}  // namespace

CloudChangeFeed::CloudChangeFeed(CloudProvider provider, std::string account_id, std::string name,
                                 std::shared_ptr<net::HttpClient> http)
    : provider_(provider),
      account_id_(std::move(account_id)),
      name_(std::move(name)),
      http_(http ? std::move(http) : cloud::provider_http_client()) {}

FeedTraits CloudChangeFeed::traits() const {
  // next works from the cursor and the account's tokens, not from the catalogue, which is what
  // fetch_ahead requires.
  return {.follows_cursor = true,
          .items_by_id = provider_ == CloudProvider::kOneDrive,
          .fetch_ahead = true};
}

FeedResult<void> CloudChangeFeed::open() {
  auto stored = credentials::retrieve_tokens(account_id_);
  if (!stored) return std::unexpected(feed_error(stored.error()));
  // A token is used up to its last second: with expires_at 1000 it is taken at 999 and renewed at
  // 1000. One that runs out soon afterwards is dealt with in next.
  if (stored->expires_at > unix_now()) {
    access_token_ = std::move(stored->access_token);
    return {};
  }
  spdlog::debug("Access token expired for {}, attempting refresh", name_);
  return renew(*stored);
}

FeedResult<void> CloudChangeFeed::renew(const credentials::CredentialBlob& stored) {
  auto renewed = provider_ == CloudProvider::kDropbox
                     ? cloud::refresh_dropbox_token(stored.refresh_token, *http_)
                     : cloud::refresh_access_token(cloud::onedrive_oauth_config(),
                                                   stored.refresh_token, *http_);
  if (!renewed) {
    spdlog::error("Token refresh failed for {}: {}, marking as auth_required", name_,
                  net::redact_urls(renewed.error().message()));
    return std::unexpected(sign_in_required());
  }
  // The refresh token is stored along with the access token, as a service may replace it on
  // renewal. If storing fails, access_token_ keeps its old value and the caller gets the error.
  if (auto saved = credentials::store_tokens(account_id_, renewed->access_token,
                                             renewed->refresh_token, renewed->expires_at);
      !saved) {
    return std::unexpected(feed_error(saved.error()));
  }
  spdlog::debug("Token refresh successful for {}", name_);
  access_token_ = std::move(renewed->access_token);
  return {};
}

Status CloudChangeFeed::check_cursor(const std::string& cursor) const {
  // A delta link is a URL: the token goes with it only to the Graph origin.
  if (provider_ == CloudProvider::kOneDrive) {
    return net::check_credential_origin(cursor, cloud::graph_base_url());
  }
  // A Dropbox cursor is an opaque string and not an address, so it has no origin to compare.
  return {};
}

Result<ChangePage> CloudChangeFeed::fetch(
    const std::optional<std::string>& cursor) const {
  // The client is built anew on every call, so a fetch after renew carries the new token.
  auto page =
      provider_ == CloudProvider::kDropbox
          ? cloud::fetch_dropbox_delta_page(
                cloud::new_dropbox_client(http_, cloud::dropbox_endpoints(), access_token_), cursor)
          : cloud::fetch_graph_delta_page(
                cloud::new_graph_client(http_, cloud::graph_base_url(), access_token_), cursor);
  if (!page) return std::unexpected(std::move(page.error()));
  return change_page(std::move(*page));
}

FeedResult<ChangePage> CloudChangeFeed::next(const std::optional<std::string>& cursor) {
  auto page = fetch(cursor);
  if (!page && cloud::cloud_failure::is_auth_required(page.error()) &&
      !renewed_since_page_) {
    // An access token can expire during a long run: one renewal before the user is asked.
    renewed_since_page_ = true;
    auto stored = credentials::retrieve_tokens(account_id_);
    // Without a stored refresh token the page keeps its first error, which becomes kSignInRequired
    // below.
    if (stored && !stored->refresh_token.empty()) {
      if (auto renewed = renew(*stored); !renewed) return std::unexpected(renewed.error());
      page = fetch(cursor);
    }
  }
  if (!page) {
    if (cloud::cloud_failure::is_auth_required(page.error())) {
      spdlog::error("Token expired during sync for {}, marking as auth_required", name_);
    }
    return std::unexpected(feed_error(page.error()));
  }
  // A page came, so a later refusal may be met with a renewal again; a long listing can outlast
  // several tokens.
  renewed_since_page_ = false;
  return std::move(*page);
}

FeedError CloudChangeFeed::feed_error(const Error& error) const {
  if (cloud::cloud_failure::is_auth_required(error)) return sign_in_required();
  if (error.code() == ErrorCode::kCancelled) return FeedError::cancelled();
  // Graph answers an expired delta link with 410 Gone, Dropbox an expired cursor with 409
  // (reset), also on the first list_folder call.
  const uint16_t expired = provider_ == CloudProvider::kDropbox ? 409 : 410;
  // The code counts only for its own service: a 409 from OneDrive stays a kFailure, while from
  // Dropbox it makes the loop list the source from the start.
  if (error.http_status() == expired) {
    return {FeedError::Kind::kCursorExpired, error};
  }
  return {FeedError::Kind::kFailure, error};
}

}  // namespace kendrivel::store
