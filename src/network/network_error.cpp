/*
 * Translates a network failure into the system's Error along three separate lines: the text people
 * read, the general code, and the remedy a caller can act on. network_error joins the three,
 * attaching the remedy only where a server or connection was involved. classify_tls_error sits in
 * front of it for exchanges that ended without an answer: it picks the kind from the HTTP client's
 * code and message, then hands the message on as the detail.
 */
#include "network/network_error.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "util/text.h"

namespace kendrivel::network {

namespace {

std::string text_of(NetworkErrorKind kind, const std::string& detail) {
  using Kind = NetworkErrorKind;
  switch (kind) {
    case Kind::kUnreachable:
      return fmt::format("Cannot reach the server: {}", detail);
    case Kind::kUntrustedCertificate:
      return fmt::format(
          "The server's security certificate could not be verified \u2014 it may be self-signed "
          "or issued by an untrusted authority ({}). If this is a device you trust on your "
          "network (e.g. a NAS on your LAN), enable \"Trust self-signed certificate\" and try "
          "again.",
          detail);
    case Kind::kAuthenticationFailed:
      return fmt::format("Authentication failed: {}", detail);
    case Kind::kPermissionDenied:
      return fmt::format("Permission denied: {}", detail);
    case Kind::kNotFound:
      return fmt::format("Not found: {}", detail);
    case Kind::kAlreadyExists:
      return fmt::format("Already exists: {}", detail);
    case Kind::kConflict:
      return fmt::format("Conflict: {}", detail);
    case Kind::kInsufficientStorage:
      return fmt::format("Not enough storage space on the server: {}", detail);
    case Kind::kTimedOut:
      return fmt::format("The operation timed out: {}", detail);
    case Kind::kTemporary:
      return fmt::format("Temporary network error: {}", detail);
    // Both kinds leave the switch and show their detail without a prefix.
    case Kind::kCancelled:
    case Kind::kOther:
      break;
  }
  return detail;
}

// Several kinds share one code, so the code alone cannot tell a caller what to do: kUnreachable
// and kTemporary are both kUnavailable, yet remedy_of offers a retry only for the second.
ErrorCode code_of(NetworkErrorKind kind) {
  using Kind = NetworkErrorKind;
  switch (kind) {
    case Kind::kUnreachable:
    case Kind::kTemporary:
      return ErrorCode::kUnavailable;
    case Kind::kUntrustedCertificate:
    case Kind::kConflict:
    case Kind::kInsufficientStorage:
      return ErrorCode::kFailedPrecondition;
    case Kind::kAuthenticationFailed:
    case Kind::kPermissionDenied:
      return ErrorCode::kPermissionDenied;
    case Kind::kNotFound:
      return ErrorCode::kNotFound;
    case Kind::kAlreadyExists:
      return ErrorCode::kAlreadyExists;
    case Kind::kTimedOut:
      return ErrorCode::kDeadlineExceeded;
    case Kind::kCancelled:
      return ErrorCode::kCancelled;
    case Kind::kOther:
      break;
  }
  return ErrorCode::kInternal;
}

RemoteFailure::Remedy remedy_of(NetworkErrorKind kind) {
  using Kind = NetworkErrorKind;
  using Remedy = RemoteFailure::Remedy;
  switch (kind) {
    case Kind::kTimedOut:
    case Kind::kTemporary:
      return Remedy::kRetry;
    case Kind::kAuthenticationFailed:
      return Remedy::kSignIn;
    case Kind::kUntrustedCertificate:
      return Remedy::kTrustCertificate;
    // Covers kUnreachable, kPermissionDenied and the other kinds for which neither repeating,
    // signing in nor trusting a certificate is offered. A new kind also ends here unless it gets
    // its own case.
    default:
      return Remedy::kNone;
  }
}

}  // namespace

// A setting refused on this side, or a cancellation, is no remote failure: only the kinds that
// name what the server or the connection did, and every refusing answer, carry one.
Error network_error(NetworkErrorKind kind, std::string detail, RefusingAnswer answer) {
  std::optional<RemoteFailure> remote;
  // Status 0 means that no answer was given. So kOther with status 0 carries no RemoteFailure,
  // while kOther with status 500 carries one with Remedy::kNone and that status.
  if ((kind != NetworkErrorKind::kOther && kind != NetworkErrorKind::kCancelled) ||
      answer.status != 0) {
    remote = RemoteFailure{remedy_of(kind), answer.status, answer.retry_after};
  }
  return Error(code_of(kind), text_of(kind, detail), remote);
}

namespace {

// Texts by which TLS libraries name a certificate they could not verify.
constexpr std::array<std::string_view, 10> kCertificateMarkers = {
    "certificate",        "self-signed",       "self signed",
    "unable to get local issuer", "unknown authority", "untrusted",
    "unabletogetlocalissuer", "certverificationerror", "invalidcertificate",
    "certificate verify failed"};

bool mentions_certificate(std::string_view text) {
  // The text is lowered once and the markers are compared as they stand, so a new marker must be
  // written in lower case. The markers without spaces catch error names written as one word.
  const std::string lowered = ascii_lower(text);
  return std::any_of(kCertificateMarkers.begin(), kCertificateMarkers.end(),
                     [&](std::string_view marker) { return lowered.find(marker) != lowered.npos; });
}

}  // namespace

// The HttpClient's message already holds the whole chain ("PUT <url>: <cause>: <library text>"),
// and its code says at which stage the exchange failed.
Error classify_tls_error(const Error& error) {
  using Kind = NetworkErrorKind;
  const std::string& text = error.message();
  // Has to come before the switch: a message naming a self-signed certificate may arrive with
  // kUnavailable, and would then be reported as an unreachable server, without the offer to trust
  // the certificate.
  if (error.code() == ErrorCode::kFailedPrecondition || mentions_certificate(text)) {
    return network_error(Kind::kUntrustedCertificate, text);
  }
  switch (error.code()) {
    case ErrorCode::kCancelled:
      return network_error(Kind::kCancelled, text);
    case ErrorCode::kDeadlineExceeded:
      return network_error(Kind::kTimedOut, text);
    case ErrorCode::kUnavailable:
      return network_error(Kind::kUnreachable, text);
    // The connection broke while data was under way; as kTemporary it gets the retry remedy,
    // unlike a server that could not be reached at all.
    case ErrorCode::kDataLoss:
      return network_error(Kind::kTemporary, text);
    case ErrorCode::kUnsupported:  // the answer is longer than the request's body_limit
      return network_error(Kind::kOther,
                           fmt::format("The server's answer is too large to read ({})", text));
    // Codes without a case keep their message but, being kOther without a status, lose any remedy.
    default:
      return network_error(Kind::kOther, text);
  }
}

}  // namespace kendrivel::network
