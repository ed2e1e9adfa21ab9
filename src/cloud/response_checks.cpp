#include "cloud/response_checks.h"

#include <charconv>
#include <string>

#include <spdlog/spdlog.h>

#include "cloud/dropbox_records.h"

namespace kendrivel::cloud {

namespace {

uint16_t status_of(const net::Response& response) {
  return static_cast<uint16_t>(response.status);
}

}  // namespace

std::optional<uint64_t> retry_after_seconds(const net::Headers& headers) {
  auto value = net::find_header(headers, "Retry-After");
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seconds;
}

CloudError check_graph_response(const net::Response& response) {
  if (response.status == 401) return CloudError::auth_required();
  if (response.status == 429) return CloudError::rate_limited(retry_after_seconds(response.headers));
  return CloudError::api(status_of(response), response.body);
}

CloudError classify_dropbox_auth_error(std::string_view body, std::string_view operation) {
  auto parsed = read_dropbox_error(body);
  if (!parsed || !parsed->error) return CloudError::auth_required();
  const Json& error = *parsed->error;
  if (!error.is_object()) return CloudError::auth_required();
  auto tag = error.find(".tag");
  if (tag == error.end() || *tag != "missing_scope") return CloudError::auth_required();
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
    spdlog::error("dropbox_api: Dropbox rejected {} with missing_scope but named no scope. Raw "
                  "error: {}",
                  operation, parsed->error_summary);
  }
  return CloudError::missing_scope(std::move(scope));
}

CloudError classify_dropbox_response(const net::Response& response, std::string_view operation) {
  if (response.status == 401) return classify_dropbox_auth_error(response.body, operation);
  if (response.status == 429) return CloudError::rate_limited(retry_after_seconds(response.headers));
  if (auto error = read_dropbox_error(response.body)) {
    return CloudError::api(status_of(response), std::move(error->error_summary));
  }
  return CloudError::api(status_of(response), response.body);
}

CloudError check_dropbox_response(const net::Response& response) {
  return classify_dropbox_response(response, "a Dropbox request");
}

}  // namespace kendrivel::cloud
