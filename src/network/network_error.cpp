#include "network/network_error.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "util/text.h"

namespace kendrivel::network {

std::string NetworkError::user_text() const {
  switch (kind_) {
    case Kind::kUnreachable:
      return fmt::format("Cannot reach the server: {}", detail_);
    case Kind::kUntrustedCertificate:
      return fmt::format(
          "The server's security certificate could not be verified \u2014 it may be self-signed "
          "or issued by an untrusted authority ({}). If this is a device you trust on your "
          "network (e.g. a NAS on your LAN), enable \"Trust self-signed certificate\" and try "
          "again.",
          detail_);
    case Kind::kAuthenticationFailed:
      return fmt::format("Authentication failed: {}", detail_);
    case Kind::kPermissionDenied:
      return fmt::format("Permission denied: {}", detail_);
    case Kind::kNotFound:
      return fmt::format("Not found: {}", detail_);
    case Kind::kAlreadyExists:
      return fmt::format("Already exists: {}", detail_);
    case Kind::kConflict:
      return fmt::format("Conflict: {}", detail_);
    case Kind::kInsufficientStorage:
      return fmt::format("Not enough storage space on the server: {}", detail_);
    case Kind::kTimedOut:
      return fmt::format("The operation timed out: {}", detail_);
    case Kind::kTemporary:
      return fmt::format("Temporary network error: {}", detail_);
    case Kind::kCancelled:
    case Kind::kOther:
      break;
  }
  return detail_;
}

Error NetworkError::to_error() const {
  ErrorCode code = ErrorCode::kInternal;
  switch (kind_) {
    case Kind::kUnreachable:
    case Kind::kTemporary:
      code = ErrorCode::kUnavailable;
      break;
    case Kind::kUntrustedCertificate:
    case Kind::kConflict:
    case Kind::kInsufficientStorage:
      code = ErrorCode::kFailedPrecondition;
      break;
    case Kind::kAuthenticationFailed:
    case Kind::kPermissionDenied:
      code = ErrorCode::kPermissionDenied;
      break;
    case Kind::kNotFound:
      code = ErrorCode::kNotFound;
      break;
    case Kind::kAlreadyExists:
      code = ErrorCode::kAlreadyExists;
      break;
    case Kind::kTimedOut:
      code = ErrorCode::kDeadlineExceeded;
      break;
    case Kind::kCancelled:
      code = ErrorCode::kCancelled;
      break;
    case Kind::kOther:
      break;
  }
  return Error(code, user_text());
}

namespace {

// Texts by which TLS libraries name a certificate they could not verify.
constexpr std::array<std::string_view, 10> kCertificateMarkers = {
    "certificate",        "self-signed",       "self signed",
    "unable to get local issuer", "unknown authority", "untrusted",
    "unabletogetlocalissuer", "certverificationerror", "invalidcertificate",
    "certificate verify failed"};

bool mentions_certificate(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  return std::any_of(kCertificateMarkers.begin(), kCertificateMarkers.end(),
                     [&](std::string_view marker) { return lowered.find(marker) != lowered.npos; });
}

}  // namespace

// The HttpClient's message already holds the whole chain ("PUT <url>: <cause>: <library text>"),
// and its code says at which stage the exchange failed.
NetworkError classify_tls_error(const Error& error) {
  const std::string& text = error.message();
  if (error.code() == ErrorCode::kFailedPrecondition || mentions_certificate(text)) {
    return {NetworkErrorKind::kUntrustedCertificate, text};
  }
  switch (error.code()) {
    case ErrorCode::kCancelled:
      return {NetworkErrorKind::kCancelled, text};
    case ErrorCode::kDeadlineExceeded:
      return {NetworkErrorKind::kTimedOut, text};
    case ErrorCode::kUnavailable:
      return {NetworkErrorKind::kUnreachable, text};
    case ErrorCode::kDataLoss:
      return {NetworkErrorKind::kTemporary, text};
    case ErrorCode::kUnsupported:  // the answer is longer than the request's body_limit
      return NetworkError::other(
          fmt::format("The server's answer is too large to read ({})", text));
    default:
      return NetworkError::other(text);
  }
}

net::RetryVerdict retry_verdict(const NetworkError& error) {
  if (!error.is_transient()) return net::RetryVerdict::final_answer();
  if (auto wait = error.retry_after()) return net::RetryVerdict::wait_then_retry(*wait);
  return net::RetryVerdict::retry();
}

}  // namespace kendrivel::network
