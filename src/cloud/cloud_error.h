// The failures of the cloud layer (authorisation, token refresh, the Microsoft Graph and Dropbox
// clients, cloud synchronisation), made as the system's one Error: each with its display text,
// the code that fits it and, for what a provider's answer or the connection caused, the remote
// failure that tells the caller what to do (sign in again, wait for the Retry-After, nothing),
// with the answer's status. The credential store's failures are its own (credentials/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::cloud::cloud_failure {

// The context of the texts built as "<context>: <cause>", for the callers that show the cause
// in words of their own.
inline constexpr std::string_view kNetwork = "Network error";
inline constexpr std::string_view kTokenRefresh = "Failed to refresh tokens";

Error auth_declined();
Error auth_incomplete();
Error auth_superseded();
Error auth_abandoned();
Error account_already_connected();
Error token_exchange(std::string why);
// A 401: the account must be signed in again.
Error auth_required();
// A 401 that names a permission the app registration lacks: signing in again does not help.
Error missing_scope(std::optional<std::string> scope);
Error token_refresh(std::string why);
// No answer came (or it broke off): worth repeating.
Error network(std::string why);
// A 429, with the wait its Retry-After asked for.
Error rate_limited(std::optional<uint64_t> retry_after_seconds);
// Any other answer, with the service's message; status 0 for a failure on this side after a
// success status. `retry_after_seconds`: the wait a 503 answer asked for, if any.
Error api(uint16_t status, std::string message,
          std::optional<uint64_t> retry_after_seconds = std::nullopt);
Error account_mismatch(std::string_view expected, std::string_view got);
Error database(std::string why);
Error sync_cancelled();
Error sync_timed_out();

// auth_required(): the caller may ask the user to sign in again.
bool is_auth_required(const Error& error);
// missing_scope(): signing in again does not help.
bool is_missing_scope(const Error& error);

// The text after "<context>: " of a message built that way, else the whole message.
std::string_view cause_after(const Error& error, std::string_view context);

}  // namespace kendrivel::cloud::cloud_failure
