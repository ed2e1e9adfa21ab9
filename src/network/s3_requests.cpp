/*
 * Sends signed S3 requests and turns refused replies into errors that say what to do next.
 * send_s3_request builds the URL and query, signs them together with the headers and the payload
 * hash, and hands the same values to the HTTP client; the signature holds only while both copies
 * agree. A reply with an error status can then go to s3_error_from_response, which reads the XML
 * body and the region header and leaves the choice of error to classify_s3_error. There the S3
 * code is tried first and the HTTP status second.
 */
#include "network/s3_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "net/retry_policy.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// One control or non-ASCII character rejects the whole text. Bytes from 0x80 up fail whether char
// is signed or not, since they are then either negative or above 0x7E.
bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string region_text(const std::optional<std::string>& hint, const std::string& detail) {
  if (hint) {
    return fmt::format("The bucket is in region \"{}\" — update the Region field and try again. "
                       "({})",
                       *hint, detail);
  }
  return fmt::format("The bucket appears to be in a different region — check the Region field. "
                     "({})",
                     detail);
}

// The kind and display detail an S3 error code names, if it is one this client knows.
std::optional<std::pair<NetworkErrorKind, std::string>> by_code(const std::string& code, const std::string& detail,
                                    const std::optional<std::string>& hint) {
  // A code whose plain detail would not tell the user what to change gets a Row, which selects a
  // longer text below; the other codes map straight to a Kind and keep the detail as it is.
  enum class Row { kRegion, kNoBucket, kClock };
  static const std::map<std::string, std::variant<Kind, Row>, std::less<>> kCodes = {
      {"NotFound", Kind::kNotFound},
      {"NoSuchKey", Kind::kNotFound},
      {"NoSuchBucket", Row::kNoBucket},
      {"AccessDenied", Kind::kPermissionDenied},
      {"AccountProblem", Kind::kPermissionDenied},
      {"AllAccessDisabled", Kind::kPermissionDenied},
      {"ExpiredToken", Kind::kAuthenticationFailed},
      {"InvalidToken", Kind::kAuthenticationFailed},
      {"InvalidSecurity", Kind::kAuthenticationFailed},
      {"InvalidAccessKeyId", Kind::kAuthenticationFailed},
      {"TokenRefreshRequired", Kind::kAuthenticationFailed},
      {"SignatureDoesNotMatch", Kind::kAuthenticationFailed},
      {"SlowDown", Kind::kTemporary},
      {"Throttling", Kind::kTemporary},
      {"ThrottlingException", Kind::kTemporary},
      {"RequestLimitExceeded", Kind::kTemporary},
      {"InternalError", Kind::kTemporary},
      {"RequestTimeout", Kind::kTemporary},
      {"ServiceUnavailable", Kind::kTemporary},
      {"QuotaExceeded", Kind::kInsufficientStorage},
      {"XMinioStorageFull", Kind::kInsufficientStorage},
      {"OperationAborted", Kind::kConflict},
      {"BucketAlreadyExists", Kind::kAlreadyExists},
      {"BucketAlreadyOwnedByYou", Kind::kAlreadyExists},
      {"RequestTimeTooSkewed", Row::kClock},
      {"PermanentRedirect", Row::kRegion},
      {"AuthorizationHeaderMalformed", Row::kRegion},
      {"IllegalLocationConstraintException", Row::kRegion},
  };
  auto row = kCodes.find(code);
  // An unknown code is no error here: the empty answer lets classify_s3_error fall back to the
  // HTTP status.
  if (row == kCodes.end()) return std::nullopt;
  if (const Kind* kind = std::get_if<Kind>(&row->second)) return std::pair{*kind, detail};
  switch (std::get<Row>(row->second)) {
    case Row::kNoBucket:
      return std::pair{Kind::kOther, fmt::format(
          "The bucket does not exist, or these credentials cannot see it — check the bucket "
          "name and region. ({})",
          detail)};
    case Row::kClock:
      return std::pair{Kind::kOther, fmt::format(
          "This computer's clock is too far from the server's — S3 rejects requests signed "
          "more than 15 minutes out. Check the system clock and time zone settings, then try "
          "again. ({})",
          detail)};
    case Row::kRegion:
      break;
  }
  return std::pair{Kind::kOther, region_text(hint, detail)};
}

// The fallback for a reply without a known S3 code. 507 is kept apart from the temporary 5xx
// statuses, and a status not listed, such as 501, becomes kOther.
NetworkErrorKind kind_of_status(int status) {
  switch (status) {
    case 401: return Kind::kAuthenticationFailed;
    case 403: return Kind::kPermissionDenied;
    case 404: return Kind::kNotFound;
    case 405: case 409: case 412: return Kind::kConflict;
    case 408: case 429: case 500: case 502: case 503: case 504: return Kind::kTemporary;
    case 507: return Kind::kInsufficientStorage;
    default: return Kind::kOther;
  }
}

}  // namespace

Result<net::Response> send_s3_request(const S3Clients& clients, const S3Config& config,
                                             const S3Request& request) {
  auto url = s3_request_url(config, request.key);
  if (!url) return std::unexpected(url.error());
  const std::string query = canonical_query_string(request.query);
  if (url->host().empty()) return network_fail(Kind::kOther, "Request URL has no host");
  std::string host = url->host();
  // The signed host must equal the Host header that goes out, and that header leaves out a port
  // that is the scheme's default. With https, an explicit 443 adds nothing while 9000 gives
  // "host:9000"; for other schemes the default is 0, so an explicit nonzero port is added.
  const uint16_t default_port = url->scheme() == "https" ? 443 : url->scheme() == "http" ? 80 : 0;
  if (url->explicit_port() && *url->explicit_port() != default_port) {
    host += ":" + std::to_string(*url->explicit_port());
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // One AmzDate serves both the x-amz-date header and the signature, because the server recomputes
  // the signature from the header. The clock is read on each call, so sending the same S3Request
  // again signs it with the current time.
  const AmzDate date = format_amz_date(now);

  HeaderPairs headers = {{"host", host},
                         {"x-amz-content-sha256", request.payload_hash},
                         {"x-amz-date", date.timestamp}};
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  // The path and query signed here are the ones put into the URL below; a change to either after
  // this point makes the server answer SignatureDoesNotMatch. The payload hash is taken from the
  // request and not computed, so whoever sets a body must also set its hash, as the default is
  // that of an empty body.
  const std::string authorization = sign_request_v4({.method = request.method,
                                                     .canonical_uri = url->path(),
                                                     .canonical_query = query,
                                                     .headers = headers,
                                                     .payload_hash = request.payload_hash,
                                                     .timestamp = date.timestamp,
                                                     .region = config.region,
                                                     .access_key_id = config.access_key_id,
                                                     .secret_access_key =
                                                         config.secret_access_key});

  net::Request http{.method = request.method,
                    .url = query.empty() ? url->text() : url->text() + "?" + query,
                    .download_to = request.download_to,
                    .download_tap = request.download_tap};
  http.headers.push_back({"Authorization", authorization});
  for (const auto& [name, value] : headers) {
    // The host is signed but not passed on as a header, so the value built above has to match what
    // the HTTP client sends for this URL.
    if (name != "host") http.headers.push_back({name, value});
  }
  if (const auto* bytes = std::get_if<std::string>(&request.body)) {
    http.body = *bytes;
  } else if (const auto* file = std::get_if<S3FileBody>(&request.body)) {
    // Opened only to find out early whether the file can be read: a missing file or a lacking
    // permission is then reported as a local problem, with errno's text, before anything is sent.
    // The body itself carries just the path.
    const int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return network_fail(Kind::kOther, "Reading local file: {}", std::strerror(errno));
    ::close(fd);
    http.body = net::FileBody{file->path};
  } else if (request.method == "PUT" || request.method == "POST") {
    http.body = std::string();  // sent with Content-Length 0
  }
  // No redirect is followed: the signed request and its credentials stay with its own origin.
  http.redirects = net::RedirectRule::none();
  bound_request(http, config.cancellation);

  net::HttpClient& client =
      config.allow_untrusted_cert ? *clients.trusting : *clients.verifying;
  ASSIGN_OR_RETURN(net::Response response, client.send(http), classify_tls_error);
  return response;
}

// Builds the detail from whatever the reply offered, then picks the kind. The code goes before the
// status because it is finer: a 403 with RequestTimeTooSkewed yields the clock advice, where the
// status alone would say permission denied.
Error classify_s3_error(int status, const std::optional<S3ErrorBody>& body,
                        const std::optional<std::string>& region_hint, std::string_view operation,
                        std::optional<std::chrono::seconds> retry_after) {
  std::string detail;
  if (!body) {
    detail = fmt::format("{} (HTTP {})", operation, status);
  } else if (!body->message.empty()) {
    detail = fmt::format("{}: {} ({}, HTTP {})", body->code, body->message, operation, status);
  } else {
    detail = fmt::format("{} ({}, HTTP {})", body->code, operation, status);
  }
  std::optional<std::pair<NetworkErrorKind, std::string>> known;
  if (body) known = by_code(body->code, detail, region_hint);
  // A 301 without a known code, for instance one with no body, still gets the region advice
  // instead of a bare kOther.
  if (!known && status == 301) known = std::pair{Kind::kOther, region_text(region_hint, detail)};
  // The detail may be moved only here, after by_code and region_text have read it.
  if (!known) known = std::pair{kind_of_status(status), std::move(detail)};
  return network_error(known->first, std::move(known->second),
                       {static_cast<uint16_t>(status), retry_after});
}

Error s3_error_from_response(const net::Response& response, std::string_view operation) {
  std::optional<std::string> hint;
  // The region comes from the server and ends up in a displayed message, so a value with
  // unprintable characters is dropped and the text without a region name is used.
  if (auto region = response.header("x-amz-bucket-region"); region && is_plain_ascii(*region)) {
    hint = std::string(*region);
  }
  // The current time is passed along because a Retry-After header may hold a date instead of a
  // number of seconds.
  return classify_s3_error(response.status, parse_s3_error_body(response.body), hint, operation,
                           net::retry_after(response.headers, std::chrono::system_clock::now()));
}

}  // namespace kendrivel::network
