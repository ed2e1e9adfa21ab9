/*
 * Turns a provider's non-success answer into the one error that tells the caller what to do next.
 * The statuses 401 and 429 are decided first, as they have errors of their own; what remains
 * becomes an API error with the service's text. Dropbox needs a further look into the body,
 * because its 401 can also mean a permission that signing in again would not add.
 */
#include "cloud/response_checks.h"

#include <chrono>
#include <string>

#include <spdlog/spdlog.h>

#include "cloud/dropbox_records.h"
#include "net/retry_policy.h"

namespace kendrivel::cloud {

namespace {

uint16_t status_of(const net::Response& response) { return static_cast<uint16_t>(response.status); }

std::optional<uint64_t> retry_after_seconds(const net::Headers& headers) {
  // The current time is needed because the header may hold a date, which becomes a wait counted
  // from now.
  auto wait = net::retry_after(headers, std::chrono::system_clock::now());
  if (!wait) return std::nullopt;
  return static_cast<uint64_t>(wait->count());
}

}  // namespace

Error api_error(const net::Response& response, std::string message) {
  const uint16_t status = status_of(response);
  // Only a 503 passes its wait on; a 500 with a Retry-After header gives an error without one.
  return cloud_failure::api(status, std::move(message),
                         status == 503 ? retry_after_seconds(response.headers) : std::nullopt);
}

Error check_graph_response(const net::Response& response) {
  if (response.status == 401) return cloud_failure::auth_required();
  if (response.status == 429)
    return cloud_failure::rate_limited(retry_after_seconds(response.headers));
  return api_error(response, response.body);
}

Error classify_dropbox_auth_error(std::string_view body, std::string_view operation) {
  auto parsed = read_dropbox_error(body);
  // Falls back to signing in again whenever the body does not clearly say otherwise: unreadable,
  // without an error, with an error that is no object, or with another tag.
  if (!parsed || !parsed->error) return cloud_failure::auth_required();
  const Json& error = *parsed->error;
  if (!error.is_object()) return cloud_failure::auth_required();
  auto tag = error.find(".tag");
  if (tag == error.end() || *tag != "missing_scope") return cloud_failure::auth_required();
  // Stays empty when Dropbox names no scope; the result is still MissingScope, and only the log
  // text differs.
  std::optional<std::string> scope;
  if (auto required = error.find("required_scope");
      required != error.end() && required->is_string()) {
    scope = required->get<std::string>();
  }
  if (scope) {
    spdlog::error(
        "dropbox_api: Dropbox rejected {}: token is missing the required scope \"{}\". Grant it "
        "in the Dropbox App Console; reconnecting will not resolve this.",
        operation, *scope);
  } else {
    spdlog::error(
        "dropbox_api: Dropbox rejected {} with missing_scope but named no scope. Raw "
        "error: {}",
        operation, parsed->error_summary);
  }
  return cloud_failure::missing_scope(std::move(scope));
}

Error classify_dropbox_response(const net::Response& response, std::string_view operation) {
  if (response.status == 401) return classify_dropbox_auth_error(response.body, operation);
  if (response.status == 429)
    return cloud_failure::rate_limited(retry_after_seconds(response.headers));
  // Prefers Dropbox's short summary; a body that is not a Dropbox error record, such as a proxy's
  // HTML page, is passed on as it came.
  if (auto error = read_dropbox_error(response.body)) {
    return api_error(response, std::move(error->error_summary));
  }
  return api_error(response, response.body);
}

Error check_dropbox_response(const net::Response& response) {
  return classify_dropbox_response(response, "a Dropbox request");
}

}  // namespace kendrivel::cloud
