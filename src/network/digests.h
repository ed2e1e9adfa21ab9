// SHA-256, HMAC-SHA-256 and MD5 (OpenSSL), and the hexadecimal and Base64 forms of digests.
#pragma once

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kendrivel::network {

std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 bytes
std::string sha256_bytes(std::string_view data);                       // 32 bytes
// Only for the Content-MD5 that S3 multi-object deletes carry: MD5 proves nothing against
// anyone who chooses the bytes.
std::string md5_bytes(std::string_view data);  // 16 bytes
std::string lower_hex(std::string_view bytes);

// SHA-256 of data given in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  std::string finish();  // 32 bytes

 private:
  ::evp_md_ctx_st* context_;
};

std::string base64(std::string_view bytes);

}  // namespace kendrivel::network
