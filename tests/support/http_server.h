// A test HTTP server: 127.0.0.1 on a free port, plain or TLS, on a thread of its own. The test
// gives a handler per method and path, and may give one for the rest; every request the server
// receives is recorded, and an unrouted one is answered 404. Cloud fakes and network tests build
// on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kendrivel::testing {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct ServedRequest {
  std::string method{};
  std::string target{};  // path and query, as sent
  HttpFields headers{};
  std::string body{};

  // The value of the first header of that name (letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  HttpFields headers{};  // Content-Length is added unless given
  std::string body{};
  // Slow answers, for time-outs, progress and cancellation: a wait before the head is sent, then
  // the body in pieces of piece_bytes (0: all at once) with piece_interval between them.
  std::chrono::milliseconds delay{0};
  size_t piece_bytes = 0;
  std::chrono::milliseconds piece_interval{0};
  // The connection closes after the body: an answer cut short of its Content-Length, or one
  // without a length, whose end is the close (no Content-Length is added then).
  bool close_after = false;
  // When valid, the head waits until it is ready: a server that holds an answer for as long as
  // the test wants (a download still running while the test does something else).
  std::shared_future<void> held_until{};
};

using Handler = std::function<Reply(const ServedRequest&)>;

class FaultPlan;

// A private CA and a server certificate signed by it for 127.0.0.1 and localhost, made with the
// openssl tool into a folder; valid for a day.
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir);

class HttpServer {
 public:
  HttpServer();
  // Serves HTTPS with the certificate.
  explicit HttpServer(const TestCertificates& tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Answers requests of the method to the path (the target up to "?").
  void route(std::string method, std::string path, Handler handler);
  // Answers every request that no route matches (in place of the 404 "no route").
  void route_unmatched(Handler handler);
  // Routed requests meet the plan's faults (support/fault_plan.h) before their handler.
  void meet_faults(std::shared_ptr<FaultPlan> plan);

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by the path.
  std::string url(std::string_view path = "/") const;
  // Every request received so far, in order.
  std::vector<ServedRequest> requests() const;

 private:
  struct State;
  void start();
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
};

}  // namespace kendrivel::testing
