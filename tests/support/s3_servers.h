// A real S3 server for tests, on 127.0.0.1 at free ports: s3rver (npm, tests/network/s3_peer)
// behind the test's own proxy that checks AWS Signature Version 4 and refuses a mismatch. The
// proxy's bucket region is fixed; a request signed for another region is refused as AWS does.
// The server stops, by its process id, when the object ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "util/event_sink.h"

namespace kendrivel::testing {

class S3Server {
 public:
  // `list_page`: the most keys one page of a listing holds, below what the client asks for.
  explicit S3Server(std::vector<std::string> buckets, std::string region = "eu-central-1",
                    std::optional<size_t> list_page = std::nullopt);
  ~S3Server();
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  std::string endpoint_url() const;  // http://127.0.0.1:{port}
  const std::string& region() const { return region_; }
  static constexpr const char* kAccessKeyId = "S3RVER";
  static constexpr const char* kSecretAccessKey = "S3RVER";

  // A source's or connector's configuration for `bucket` on this server (path-style addresses,
  // plain HTTP), under `base_prefix` when one is given, and the secrets that go with it.
  Json source_config(const std::string& bucket,
                     std::optional<std::string> base_prefix = std::nullopt) const;
  static Json source_secrets();

 private:
  TempDir dir_;
  std::string region_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace kendrivel::testing
