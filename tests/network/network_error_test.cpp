#include "network/network_error.h"

#include <gtest/gtest.h>

namespace kendrivel::network {
namespace {

using Kind = NetworkErrorKind;

TEST(NetworkError, UserTextsPrefixTheDetailByKind) {
  struct Case {
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {Kind::kUnreachable, "Cannot reach the server: d"},
      {Kind::kAuthenticationFailed, "Authentication failed: d"},
      {Kind::kPermissionDenied, "Permission denied: d"},
      {Kind::kNotFound, "Not found: d"},
      {Kind::kAlreadyExists, "Already exists: d"},
      {Kind::kConflict, "Conflict: d"},
      {Kind::kInsufficientStorage, "Not enough storage space on the server: d"},
      {Kind::kTimedOut, "The operation timed out: d"},
      {Kind::kTemporary, "Temporary network error: d"},
      {Kind::kOther, "d"},
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkError(c.kind, "d").user_text(), c.text);
  EXPECT_EQ(NetworkError(Kind::kOther, "Unknown network protocol: ftp").to_error().message(),
            "Unknown network protocol: ftp");
  const std::string certificate = NetworkError(Kind::kUntrustedCertificate, "x509").user_text();
  EXPECT_TRUE(certificate.starts_with("The server's security certificate could not be verified"));
  EXPECT_NE(certificate.find("(x509). If this is a device you trust"), std::string::npos);
  EXPECT_NE(certificate.find("enable \"Trust self-signed certificate\""), std::string::npos);
  EXPECT_EQ(NetworkError(Kind::kNotFound, "/a.txt").to_error().code(), ErrorCode::kNotFound);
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
    NetworkError error = classify_tls_error(Error(c.code, c.message));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.detail(), c.message);
  }
}

}  // namespace
}  // namespace kendrivel::network
