#include "network/network_error.h"

#include <gtest/gtest.h>

namespace kendrivel::network {
namespace {

using Kind = NetworkErrorKind;
using Remedy = RemoteFailure::Remedy;

TEST(NetworkError, EachKindHasItsTextCodeAndRemedy) {
  struct Case {
    Kind kind;
    std::string text;
    ErrorCode code;
    std::optional<Remedy> remedy;  // none: no remote failure
  };
  const Case cases[] = {
      {Kind::kUnreachable, "Cannot reach the server: d", ErrorCode::kUnavailable, Remedy::kNone},
      {Kind::kAuthenticationFailed, "Authentication failed: d", ErrorCode::kPermissionDenied,
       Remedy::kSignIn},
      {Kind::kPermissionDenied, "Permission denied: d", ErrorCode::kPermissionDenied,
       Remedy::kNone},
      {Kind::kNotFound, "Not found: d", ErrorCode::kNotFound, Remedy::kNone},
      {Kind::kAlreadyExists, "Already exists: d", ErrorCode::kAlreadyExists, Remedy::kNone},
      {Kind::kConflict, "Conflict: d", ErrorCode::kFailedPrecondition, Remedy::kNone},
      {Kind::kInsufficientStorage, "Not enough storage space on the server: d",
       ErrorCode::kFailedPrecondition, Remedy::kNone},
      {Kind::kTimedOut, "The operation timed out: d", ErrorCode::kDeadlineExceeded,
       Remedy::kRetry},
      {Kind::kTemporary, "Temporary network error: d", ErrorCode::kUnavailable, Remedy::kRetry},
      {Kind::kCancelled, "d", ErrorCode::kCancelled, std::nullopt},
      {Kind::kOther, "d", ErrorCode::kInternal, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Error error = network_error(c.kind, "d");
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.remote().has_value(), c.remedy.has_value());
    if (c.remedy) {
      EXPECT_EQ(error.remote()->remedy, *c.remedy);
    }
  }
  const Error certificate = network_error(Kind::kUntrustedCertificate, "x509");
  EXPECT_TRUE(certificate.message().starts_with(
      "The server's security certificate could not be verified"));
  EXPECT_NE(certificate.message().find("(x509). If this is a device you trust"), std::string::npos);
  EXPECT_NE(certificate.message().find("enable \"Trust self-signed certificate\""),
            std::string::npos);
  EXPECT_EQ(certificate.remote()->remedy, Remedy::kTrustCertificate);
}

// The answer's status and Retry-After reach the caller, and survive context added on the way up.
TEST(NetworkError, ARefusingAnswerKeepsItsStatusAndWaitThroughContext) {
  const Error busy =
      network_error(Kind::kTemporary, "PUT (HTTP 503)", {503, std::chrono::seconds(9)})
          .context("Upload failed");
  EXPECT_EQ(busy.message(), "Upload failed: Temporary network error: PUT (HTTP 503)");
  EXPECT_EQ(busy.code(), ErrorCode::kUnavailable);
  EXPECT_EQ(busy.remote(), (RemoteFailure{Remedy::kRetry, 503, std::chrono::seconds(9)}));
  // A status the client has no kind for is still a remote failure, and final.
  const Error odd = network_error(Kind::kOther, "GET (HTTP 418)", {.status = 418});
  EXPECT_EQ(odd.message(), "GET (HTTP 418)");
  EXPECT_EQ(odd.remote(), (RemoteFailure{Remedy::kNone, 418, std::nullopt}));
}

TEST(NetworkError, TransportFailuresAreSortedByStageAndCertificateMarkersComeFirst) {
  struct Case {
    ErrorCode code;
    std::string message;
    Kind kind;
  };
  const Case cases[] = {
      {ErrorCode::kFailedPrecondition,
       "GET https://h/: the server's TLS certificate could not be verified: SSL problem",
       Kind::kUntrustedCertificate},
      {ErrorCode::kInternal, "GET https://h/: the request failed: certificate has expired",
       Kind::kUntrustedCertificate},
      {ErrorCode::kDeadlineExceeded, "GET https://h/: timed out: Untrusted peer",
       Kind::kUntrustedCertificate},
      {ErrorCode::kDeadlineExceeded, "GET https://h/: timed out: after 60 s", Kind::kTimedOut},
      {ErrorCode::kUnavailable, "GET https://h/: could not connect: refused", Kind::kUnreachable},
      {ErrorCode::kDataLoss, "GET https://h/: the connection broke: reset", Kind::kTemporary},
      {ErrorCode::kInvalidArgument, "GET x: not a valid URL", Kind::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(classify_tls_error(Error(c.code, c.message)), network_error(c.kind, c.message));
  }
}

}  // namespace
}  // namespace kendrivel::network
