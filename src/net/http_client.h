// The one way out to HTTP servers: cloud providers, OAuth, WebDAV, S3 and the update service all
// send their requests through an HttpClient, so that certificate checks, time-outs, redirects,
// proxies and the redaction of logged URLs are decided once. Callers are handed the interface;
// CurlHttpClient (curl_http_client.h) is the implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "util/bounded_queue.h"
#include "util/cancellation.h"
#include "util/content_hash.h"
#include "util/result.h"

namespace kendrivel::net {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The value of the first header of that name (names compared without letter case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// A request body read from a file as it is sent; its length (the Content-Length) is the file's
// size when the request starts.
struct FileBody {
  std::filesystem::path path{};
};

// No body, a body in memory, or one streamed from a file.
using RequestBody = std::variant<std::monostate, std::string, FileBody>;

// What happens to a redirect answer (a 3xx status with a Location). With max_follows 0 the
// answer is returned as it stands; otherwise up to max_follows redirects are followed and a
// further one is returned as it stands. Authorization, Proxy-Authorization and Cookie headers are
// sent only to the request's own origin (scheme, host, port): once a redirect leaves it they
// are dropped for the rest of the chain.
struct RedirectRule {
  int max_follows = 0;

  static RedirectRule none() { return {}; }
  static RedirectRule follow(int max_follows) { return {max_follows}; }
};

// Time limits. `connect` is each connection's (zero: libcurl's own, 300 s); `total` covers the
// whole exchange, redirects included, and `stalled` ends a transfer once no byte has moved either
// way for that long (whole seconds); zero means none for both. Every exchange has the stall
// limit unless its caller turns it off: a server that sends its headers and then nothing must not
// hold a sync or a download for ever. A server that trickles a few bytes now and then keeps the
// stall limit from firing, so the exchange also ends once it has moved fewer than
// `low_speed_bytes_per_second` on average over `low_speed_time` (zero bytes: no such limit). In
// the test mode KENDRIVEL_E2E_STALL_TIMEOUT_MS shortens both times (util/test_hooks.h).
struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds total{0};
  std::chrono::seconds stalled{60};
  uint32_t low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_time{60};
};

// Sees the body of an answer as it is written to the request's download_to file, so that what
// is computed over the content (its hashes) needs no second read of the file. `restart` comes
// each time the file is created or emptied (once per exchange, at the head of its 2xx answer),
// so that what the tap has taken is always what the file holds, also for a download repeated
// after a failed attempt. Called from the sending thread.
class BodyTap {
 public:
  virtual ~BodyTap() = default;
  virtual void restart() = 0;
  virtual void take(std::string_view piece) = 0;
};

// The content hashes of `kinds` over what a download wrote to its file. The hashing runs on a
// thread of its own, a few pieces behind the download, so that it adds no time to a transfer
// that it would otherwise lengthen by a seventh (SHA-256 at 1.7 GB/s, MD5 at 0.7 GB/s against
// a loopback download of 200 MB in 0.8 s).
class HashingTap final : public BodyTap {
 public:
  explicit HashingTap(std::span<const HashKind> kinds);
  ~HashingTap() override;
  HashingTap(const HashingTap&) = delete;
  HashingTap& operator=(const HashingTap&) = delete;

  void restart() override;
  void take(std::string_view piece) override;
  // The hashes in the order of `kinds`, of the body written since the last restart; the tap is
  // spent.
  std::vector<ContentHash> finish();

 private:
  // A piece of the body, or (restart) the mark that the file was emptied.
  struct Piece {
    std::string bytes;
    bool restart = false;
  };

  std::vector<HashKind> kinds_;
  BoundedQueue<Piece> pieces_;
  ContentHasher hasher_;  // the worker's alone until it has been joined
  std::thread worker_;
};

struct Progress {
  int64_t uploaded = 0;
  int64_t upload_total = 0;  // 0 while unknown
  int64_t downloaded = 0;
  int64_t download_total = 0;  // 0 while unknown
};

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  RequestBody body{};
  // When set, the body of a 2xx answer is written to this file (created or emptied) instead of
  // Response::body; the body of any other answer stays in memory, so that the caller can read the
  // server's error. A failed exchange leaves no file behind. A link at the path is not followed.
  std::optional<std::filesystem::path> download_to{};
  // When set with download_to, takes the body written to the file; it must outlive the send.
  BodyTap* download_tap = nullptr;
  Timeouts timeouts{};
  // The most bytes of an answer's body kept in memory (a body written to download_to does not
  // count); a longer one ends the exchange with ErrorCode::kUnsupported. None: no limit.
  std::optional<size_t> body_limit{};
  RedirectRule redirects{};
  // Called from the sending thread as bytes move, and about once a second while they do not.
  std::function<void(const Progress&)> progress{};
  // Looked at as bytes move and about once a second; once cancelled the exchange ends with
  // ErrorCode::kCancelled. The calling thread's current cancellation (util/cancellation.h) is
  // looked at the same way, so that a file operation's cancel reaches every request it sends.
  std::optional<CancellationToken> cancellation{};
};

// Whether an HTTP status is 2xx.
inline bool is_success(int status) { return status >= 200 && status <= 299; }

struct Response {
  int status = 0;
  Headers headers{};  // of the final answer, in the order received
  std::string body{};
  std::string url{};  // of the final answer, after the redirects followed

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
};

// Sends one request and answers with the final response, whatever its status, or with the
// failure that kept an answer from arriving:
//   kCancelled            the request's cancellation token, or the sending thread's, was
//                         cancelled
//   kDeadlineExceeded     a time-out of the request ran out, or the answer came too slowly
//   kUnavailable          no connection (refused, host not found, the TLS handshake failed)
//   kDataLoss             the connection broke while the request or the answer was under way
//   kFailedPrecondition   the server's TLS certificate could not be verified
//   kInvalidArgument      the request itself is wrong (URL, scheme, header text)
//   kUnsupported          the answer's body is longer than the request's body_limit
//   others                the body file could not be read or the download file written
// Messages are "<METHOD> <url>: <cause>" with the URL redacted. Safe to call from several threads
// at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<Response> send(const Request& request) = 0;
};

}  // namespace kendrivel::net
