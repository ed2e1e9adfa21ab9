/*
 * Runs the OAuth authorization-code sign-in with PKCE, and renews access tokens later.
 * run_authorization_flow registers an attempt; authorize then checks the configuration, binds the
 * callback listener, opens the browser and waits for the redirect, and exchange_code trades the
 * code for tokens. Attempts share one process-wide slot, through which a newer sign-in or
 * cancel_pending_authorization stops the one waiting. refresh_access_token does not touch the slot
 * and shares only the request building, response parsing and error quoting with the sign-in.
 */
#include "cloud/oauth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "cloud/callback_listener.h"
#include "net/redact.h"
#include "net/url.h"
#include "platform/opener.h"
#include "util/text.h"
#include "util/expected_macros.h"

namespace kendrivel::cloud {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long a new sign-in holds back after cancelling an older one, so that the older wait, on
// another thread, can notice its cancelled token and end.
constexpr milliseconds kSupersedePause{150};
constexpr std::string_view kClientIdMissing =
    "OAuth client ID not configured. Enter the client ID of your own app registration in the "
    "Connect form, or set the appropriate environment variable (KENDRIVEL_ONEDRIVE_CLIENT_ID or "
    "KENDRIVEL_DROPBOX_APP_KEY).";
// Applies to the code exchange and to refreshes alike, as both build their request in
// token_request. The user's time in the browser is bounded by the caller's `wait` instead.
constexpr net::Timeouts kTokenTimeouts{.connect = seconds(10), .total = seconds(30)};
// A token endpoint's error body is quoted in the error text up to this many bytes.
constexpr size_t kQuotedBodyLimit = 1000;

// Base64 with the URL alphabet and no padding. Bytes enter `buffer` at the low end and leave six
// bits at a time; fewer than six stay behind between bytes, so the high bits that the shift pushes
// out were already written. The byte 0xFF gives index 63, "_", and its two left-over bits, filled
// up to 110000, give index 48, "w".
std::string base64url(const unsigned char* bytes, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    buffer = (buffer << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

std::string random_base64url(size_t size) {
  std::vector<unsigned char> bytes(size);
  // A predictable verifier or state would defeat its purpose, and this function has no way to
  // return an error, so the process ends instead.
  if (RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
    spdlog::critical("oauth: the system's random generator failed");
    std::abort();
  }
  std::string text = base64url(bytes.data(), size);
  // Wipes the raw bytes before the vector frees them. A plain memset could be optimised away, as
  // nothing reads the memory afterwards.
  OPENSSL_cleanse(bytes.data(), size);
  return text;
}

// Names and values are both encoded, so "&" or "=" inside a code or token cannot split a field.
std::string form_body(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += net::encode_query_component(name);
    body += '=';
    body += net::encode_query_component(value);
  }
  return body;
}

// An absolute URL: a scheme, "://" and a host. The text names the fault.
std::optional<std::string> url_fault(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return "relative URL without a base";
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "invalid scheme";
    }
  }
  const std::string_view rest = url.substr(colon + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == '?') return "empty host";
  return std::nullopt;
}

// The port and path the redirect URI names on the loopback listener.
struct RedirectTarget {
  uint16_t port = 80;
  std::string path = "/";
};

std::optional<RedirectTarget> redirect_target(std::string_view uri) {
  if (!uri.starts_with("http://")) return std::nullopt;
  std::string_view rest = uri.substr(7);
  const size_t slash = rest.find('/');
  // Without a slash, `slash` is npos and the whole rest is the authority.
  const std::string_view authority = rest.substr(0, slash);
  RedirectTarget target;
  if (slash != std::string_view::npos) target.path = std::string(rest.substr(slash));
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::optional<uint16_t> port = parse_decimal<uint16_t>(authority.substr(colon + 1));
    if (!port || *port == 0) return std::nullopt;
    target.port = *port;
  }
  return target;
}

// The process's one waiting sign-in. The mutex guards only the slot's take-and-put steps.
struct PendingSlot {
  std::mutex mutex;
  std::optional<PendingAuthorization> entry;
};

// The local static is built on first use, once even if two threads arrive together.
PendingSlot& pending_slot() {
  static PendingSlot slot;
  return slot;
}

// Puts a new attempt in the slot and returns a copy. Both refer to the same token, so a cancel
// through the slot reaches the thread that holds the copy.
PendingAuthorization register_attempt() {
  PendingSlot& slot = pending_slot();
  std::unique_lock lock(slot.mutex);
  if (slot.entry) {
    PendingAuthorization older = std::move(*slot.entry);
    slot.entry.reset();
    // False marks the older attempt as replaced, where cancel_pending_authorization stores true.
    // The flag is set before the token is cancelled, so a waiter that wakes up finds the right
    // reason.
    older.abandoned->store(false);
    older.token.cancel();
    // The pause runs without the lock, because the older attempt needs the mutex in
    // unregister_attempt to finish.
    lock.unlock();
    std::this_thread::sleep_for(kSupersedePause);
    lock.lock();
  }
  PendingAuthorization attempt;
  slot.entry = attempt;
  return attempt;
}

// The token comparison matters when an attempt was replaced: it may end after the newer one has
// registered, and must not clear that one's entry. After a cancel the slot is already empty and
// nothing happens.
void unregister_attempt(const PendingAuthorization& attempt) {
  PendingSlot& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.entry && slot.entry->token.same_as(attempt.token)) slot.entry.reset();
}

// An error body as quoted in an error text: cut short, with its URLs redacted.
std::string quoted_body(const net::Response& response) {
  if (response.body.empty()) return "";
  std::string body = response.body.substr(0, kQuotedBodyLimit);
  // Bytes that are not UTF-8 are replaced by a fixed text, which keeps the error message itself
  // valid UTF-8.
  if (!is_valid_utf8(body)) return "Unknown error";
  return net::redact_urls(body);
}

// Holds what both grants share. `body` must already be form-encoded, and the Accept header asks
// for the JSON that parse_token_response reads.
net::Request token_request(const OAuthProviderConfig& config, std::string body) {
  net::Request request;
  request.method = "POST";
  request.url = config.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = std::move(body);
  request.timeouts = kTokenTimeouts;
  return request;
}

// The redirect URI must equal the one in the authorize URL, and the verifier must be the text its
// challenge was hashed from, since the endpoint checks both. A request that gets no response is a
// network failure; a refusal or an unusable answer is a token-exchange failure.
Result<credentials::CredentialBlob> exchange_code(const OAuthProviderConfig& config,
                                                  std::string_view code, std::string_view verifier,
                                                  net::HttpClient& http) {
  auto response = http.send(token_request(
      config, form_body({{"client_id", config.client_id},
                         {"code", code},
                         {"redirect_uri", config.redirect_uri},
                         {"grant_type", "authorization_code"},
                         {"code_verifier", verifier}})));
  if (!response) {
    return std::unexpected(
        cloud_failure::network(fmt::format("Token request failed: {}", response.error().message())));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(cloud_failure::token_exchange(fmt::format(
        "Token endpoint returned {}: {}", response->status, quoted_body(*response))));
  }
  auto tokens = parse_token_response(response->body);
  if (!tokens) {
    return std::unexpected(cloud_failure::token_exchange(
        fmt::format("Failed to parse token response: {}", tokens.error().message())));
  }
  // Required here but not in refresh_access_token: at sign-in there is no earlier refresh token to
  // fall back on, and the access token could not be renewed.
  if (!tokens->refresh_token) {
    return std::unexpected(cloud_failure::token_exchange("No refresh token received"));
  }
  // An access token that is already spent would connect an account that cannot be used.
  if (tokens->expires_in <= 0) {
    return std::unexpected(cloud_failure::token_exchange(
        fmt::format("The token endpoint gave a token that has already expired (expires_in {})",
                    tokens->expires_in)));
  }
  return credentials::CredentialBlob{std::move(tokens->access_token),
                                     std::move(*tokens->refresh_token),
                                     expiry_after(tokens->expires_in)};
}

// Configuration faults are returned before the port is bound or the browser opened, so they leave
// nothing to undo.
Result<SignIn> authorize(const OAuthProviderConfig& config, net::HttpClient& http,
                              const BrowserLauncher& browser, milliseconds wait,
                              const PendingAuthorization& attempt) {
  if (config.client_id.empty()) {
    return std::unexpected(cloud_failure::token_exchange(std::string(kClientIdMissing)));
  }
  const PkcePair pkce = make_pkce_pair();
  for (const auto& [url, label] : {std::pair{&config.auth_url, "Invalid auth URL"},
                                   std::pair{&config.token_url, "Invalid token URL"},
                                   std::pair{&config.redirect_uri, "Invalid redirect URI"}}) {
    if (std::optional<std::string> fault = url_fault(*url)) {
      return std::unexpected(cloud_failure::token_exchange(fmt::format("{}: {}", label, *fault)));
    }
  }
  std::optional<RedirectTarget> target = redirect_target(config.redirect_uri);
  if (!target) {
    return std::unexpected(
        cloud_failure::token_exchange("Invalid redirect URI: not a loopback http address"));
  }
  const std::string state = random_state();
  const std::string url = authorize_url(config, state, pkce.challenge);

  // Bound before the browser starts, so that a redirect that returns at once finds a listener, and
  // a port that cannot be bound ends the sign-in before a page opens.
  ASSIGN_OR_RETURN(auto listener, bind_callback_listener(target->port));
  if (Status opened = browser(url); !opened) {
    return std::unexpected(cloud_failure::token_exchange(
        fmt::format("Failed to open browser: {}", net::redact_urls(opened.error().message()))));
  }
  ASSIGN_OR_RETURN(auto callback, wait_for_callback(listener, wait, attempt, target->path, state));
  // Leaving here with an error shows the browser the error page (BrowserReply).
  if (std::optional<Error> cancelled = attempt.cancellation()) {
    return std::unexpected(*cancelled);
  }
  ASSIGN_OR_RETURN(credentials::CredentialBlob tokens,
                   exchange_code(config, callback.code, pkce.verifier, http));
  // Moving the browser reply out along with the tokens leaves the page to be shown in the caller's
  // hands.
  return SignIn{std::move(tokens), std::move(callback.browser)};
}

}  // namespace

BrowserLauncher default_browser() {
  return [](const std::string& url) { return platform::open_uri(url); };
}

// The 32 random bytes are 256 bits: 42 full characters and one for the last 4 bits, 43 in all, the
// shortest verifier PKCE allows. The challenge hashes that text, not the raw bytes, because the
// text is what the endpoint receives and hashes.
PkcePair make_pkce_pair() {
  PkcePair pair;
  pair.verifier = random_base64url(32);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size(), digest);
  pair.challenge = base64url(digest, sizeof digest);
  return pair;
}

// 16 bytes are 128 bits, which give 22 characters.
std::string random_state() { return random_base64url(16); }

// The "S256" method must agree with the hash used in make_pkce_pair. Scopes are joined by spaces
// into one parameter, which is left out when there are none, and the provider's extra parameters
// come last.
std::string authorize_url(const OAuthProviderConfig& config, std::string_view state,
                          std::string_view code_challenge) {
  std::vector<std::pair<std::string_view, std::string>> pairs = {
      {"response_type", "code"},
      {"client_id", config.client_id},
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
      {"redirect_uri", config.redirect_uri},
  };
  if (!config.scopes.empty()) pairs.emplace_back("scope", fmt::format("{}", fmt::join(config.scopes, " ")));
  for (const auto& [name, value] : config.extra_params) pairs.emplace_back(name, value);
  std::string url = config.auth_url;
  // An authorization URL that already has a query is continued with "&" rather than given a second
  // "?".
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : pairs) {
    url += separator;
    url += net::encode_query_component(name);
    url += '=';
    url += net::encode_query_component(value);
    separator = '&';
  }
  return url;
}

// Blocks the calling thread until the sign-in ends. authorize has many early returns; calling it
// between register and unregister gives them one exit, so a finished attempt does not stay in the
// slot.
Result<SignIn> run_authorization_flow(const OAuthProviderConfig& config,
                                           net::HttpClient& http, const BrowserLauncher& browser,
                                           milliseconds wait) {
  const PendingAuthorization attempt = register_attempt();
  auto outcome = authorize(config, http, browser, wait, attempt);
  unregister_attempt(attempt);
  return outcome;
}

// Returns whether an attempt was waiting. The slot is emptied here, so a second call returns false
// unless a new sign-in has registered.
bool cancel_pending_authorization() {
  PendingSlot& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.entry) return false;
  slot.entry->abandoned->store(true);
  slot.entry->token.cancel();
  slot.entry.reset();
  return true;
}

// Only a request that gets no response is reported as a network failure; refusals and unreadable
// answers are token-refresh failures, so a caller can tell the two apart.
Result<credentials::CredentialBlob> refresh_access_token(const OAuthProviderConfig& config,
                                                         std::string_view refresh_token,
                                                         net::HttpClient& http) {
  auto response = http.send(token_request(config, form_body({{"client_id", config.client_id},
                                                             {"refresh_token", refresh_token},
                                                             {"grant_type", "refresh_token"}})));
  if (!response) {
    return std::unexpected(cloud_failure::network(
        fmt::format("Refresh request failed: {}", response.error().message())));
  }
  if (net::is_success(response->status)) {
    auto tokens = parse_token_response(response->body);
    if (!tokens) {
      return std::unexpected(cloud_failure::token_refresh(
          fmt::format("Failed to parse token response: {}", tokens.error().message())));
    }
    // A provider may leave the refresh token out of its answer, which means the old one stays
    // valid, so it is carried over. If a new one comes, it replaces the old and must be stored.
    return credentials::CredentialBlob{std::move(tokens->access_token),
                                       tokens->refresh_token.value_or(std::string(refresh_token)),
                                       expiry_after(tokens->expires_in)};
  }
  // OAuth endpoints answer 400 or 401 when they reject the grant or the client, so these get their
  // own text; other statuses are reported by number.
  if (response->status == 400 || response->status == 401) {
    return std::unexpected(cloud_failure::token_refresh(
        fmt::format("Refresh token expired or revoked: {}", quoted_body(*response))));
  }
  return std::unexpected(cloud_failure::token_refresh(
      fmt::format("Token endpoint returned {}: {}", response->status, quoted_body(*response))));
}

Result<credentials::CredentialBlob> refresh_dropbox_token(std::string_view refresh_token,
                                                          net::HttpClient& http) {
  return refresh_access_token(dropbox_oauth_config(), refresh_token, http);
}

}  // namespace kendrivel::cloud
