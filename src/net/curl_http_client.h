// HttpClient on libcurl. HTTP/1.1 or HTTP/2 as libcurl and the server agree; TLS verified (the
// peer's certificate chain and its host name) unless the user chose to trust a server that
// cannot be verified; proxies from the environment
// (http_proxy, https_proxy, no_proxy), except that loopback hosts are always reached directly.
// Redirects are followed here, not by libcurl, so that each hop's headers are decided by us.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace kendrivel::net {

struct ClientOptions {
  std::string user_agent{};  // empty: no User-Agent header
  // Certificates to trust in place of the system's (a private CA, a test's own).
  std::optional<std::filesystem::path> ca_bundle{};
  // Accepts any certificate: for the user's own device with a self-signed one, and only where
  // the user turned that on for a source.
  bool accept_untrusted_certificates = false;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(ClientOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<Response> send(const Request& request) override;

 private:
  class HandlePool;
  Result<Response> exchange(const Request& request);

  const ClientOptions options_;
  std::unique_ptr<HandlePool> handles_;
};

}  // namespace kendrivel::net
