/*
 * Runs a coroutine HTTP/1.1 server on one background thread. The accept loop starts a coroutine
 * per connection, which reads a request, records it, picks a handler under the mutex and writes
 * the reply, waiting on timers where the reply asks for it. Tests reach the routes, the fault plan
 * and the recorded requests from their own threads through the same mutex. Handlers run on the
 * server thread, so one that blocks holds up every connection. The certificates for TLS come from
 * two runs of the openssl tool.
 */
#include "support/http_server.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/fault_plan.h"
#include "support/process.h"

namespace kendrivel::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

std::optional<std::string> ServedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because strncasecmp over name.size() characters would also
    // accept a longer header that merely begins with the name.
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

namespace {

void run_openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  ChildProcess openssl(args);
  auto code = openssl.wait(std::chrono::seconds(30));
  if (code != 0) throw std::runtime_error("openssl failed: " + openssl.stderr_text());
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  TestCertificates files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::filesystem::path ca_key = dir / "ca.key";
  // -nodes leaves the keys unencrypted, so that neither the signing run nor the server has to give
  // a passphrase.
  const std::vector<std::string> new_key = {
      "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1"};
  std::vector<std::string> ca = {"req",     "-x509",         "-subj", "/CN=Kendrivel test CA",
                                 "-keyout", ca_key.string(), "-out",  files.ca_cert.string()};
  ca.insert(ca.end(), new_key.begin(), new_key.end());
  run_openssl(ca);
  // Signing needs the CA's certificate and key, so this run must follow the one that wrote them.
  // The address stands as an IP entry because clients match an address in a URL against those and
  // not against DNS entries.
  std::vector<std::string> server = {"req",     "-x509",
                                     "-subj",   "/CN=127.0.0.1",
                                     "-CA",     files.ca_cert.string(),
                                     "-CAkey",  ca_key.string(),
                                     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                     "-addext", "basicConstraints=critical,CA:FALSE",
                                     "-keyout", files.key.string(),
                                     "-out",    files.cert.string()};
  server.insert(server.end(), new_key.begin(), new_key.end());
  run_openssl(server);
  return files;
}

struct HttpServer::State {
  // Before the io_context: connections still open at the end hold streams of this context, and
  // the io_context's end destroys them.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  // It also covers unmatched and faults, which tests may set while the server thread reads them.
  mutable std::mutex mutex;  // guards routes and requests
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler unmatched;
  std::shared_ptr<FaultPlan> faults;
  std::vector<ServedRequest> requests;

  awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      // The connection is detached, so accepting goes on while a slow or held reply is still being
      // sent.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> connection(tcp::socket socket) {
    try {
      if (!tls) {
        co_await serve(socket);
        co_return;
      }
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
      co_await serve(stream);
    } catch (const std::exception&) {
      // The client went away or failed its handshake; the connection just ends.
    }
  }

  // Records the request before looking for a route, so that unrouted ones are listed too. The
  // handler and the plan are copied under the lock and called after its release, so a handler may
  // itself call route() or requests() without a deadlock.
  Reply answer(const ServedRequest& request) {
    Handler handler;
    std::shared_ptr<FaultPlan> plan;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      // "/a?x=1" is looked up as "/a"; without a "?" find gives npos and substr keeps the whole
      // target.
      std::string path = request.target.substr(0, request.target.find('?'));
      auto found = routes.find({request.method, path});
      if (found != routes.end()) {
        handler = found->second;
      } else if (unmatched) {
        handler = unmatched;
      } else {
        return Reply{.status = 404, .body = "no route"};
      }
      // A plain 404 has returned by now, so it bypasses the plan, while the unmatched handler goes
      // through it.
      plan = faults;
    }
    try {
      if (plan) return plan->answer(request, handler);
      return handler(request);
    } catch (const std::exception& e) {
      return Reply{.status = 500, .body = e.what()};
    }
  }

  template <typename Stream>
  awaitable<void> serve(Stream& stream) {
    // Kept across requests, since one read may also take in the first bytes of the next request,
    // which the next parser must find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Beast's default limit for a request body is 1 MiB, which larger uploads would exceed.
      // Above this limit of 256 MiB the read throws and the connection ends.
      parser.body_limit(256 * 1024 * 1024);
      co_await http::async_read_header(stream, buffer, parser, use_awaitable);
      // The header is read on its own so that the interim answer can go out before the body: a
      // client that sent this field may hold its body back until it sees the 100.
      if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        co_await http::async_write(stream, go_on, use_awaitable);
      }
      co_await http::async_read(stream, buffer, parser, use_awaitable);
      const auto& message = parser.get();

      ServedRequest request{
          std::string(message.method_string()), std::string(message.target()), {}, message.body()};
      for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      Reply reply = answer(request);

      asio::steady_timer timer(stream.get_executor());
      // The one server thread serves other connections meanwhile, so the hold is a timer's
      // turns rather than a blocking wait.
      while (reply.held_until.valid() &&
             reply.held_until.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(use_awaitable);
      }
      if (reply.delay.count() > 0) {
        timer.expires_after(reply.delay);
        co_await timer.async_wait(use_awaitable);
      }
      // The empty_body type lets the head go out alone. The body is written by hand further down,
      // in pieces and, if the handler wants it, shorter than the declared length.
      http::response<http::empty_body> head{static_cast<http::status>(reply.status), 11};
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        head.insert(name, value);
        has_length = has_length || boost::beast::iequals(name, "Content-Length");
      }
      if (!has_length && !reply.close_after) {
        head.set(http::field::content_length, std::to_string(reply.body.size()));
      }
      head.keep_alive(message.keep_alive() && !reply.close_after);
      http::response_serializer<http::empty_body> serializer{head};
      co_await http::async_write_header(stream, serializer, use_awaitable);

      std::string_view body = reply.body;
      // The head keeps the length of the full body, as HTTP allows for HEAD, but no body bytes may
      // follow, or the client would take them for the next answer.
      if (message.method() == http::verb::head) body = {};
      // A body of 10 bytes with piece_bytes 4 goes out as 4, 4 and 2, with the interval before the
      // second and third pieces. An empty body makes the piece 0, but then the loop never runs.
      size_t piece = reply.piece_bytes > 0 ? reply.piece_bytes : body.size();
      for (size_t sent = 0; sent < body.size(); sent += piece) {
        if (sent > 0 && reply.piece_interval.count() > 0) {
          timer.expires_after(reply.piece_interval);
          co_await timer.async_wait(use_awaitable);
        }
        co_await asio::async_write(stream, asio::buffer(body.substr(sent, piece)), use_awaitable);
      }
      if (!message.keep_alive() || reply.close_after) co_return;
    }
  }
};

HttpServer::HttpServer() : state_(std::make_unique<State>()) { start(); }

HttpServer::HttpServer(const TestCertificates& tls) : state_(std::make_unique<State>()) {
  // The context must be complete before start(), because the server thread reads tls without the
  // lock.
  auto& context = state_->tls.emplace(asio::ssl::context::tls_server);
  context.use_certificate_chain_file(tls.cert.string());
  context.use_private_key_file(tls.key.string(), asio::ssl::context::pem);
  start();
}

void HttpServer::start() {
  // Port 0 lets the system choose a free port, which can be read back only after the bind. The
  // socket listens before the constructor returns, so a client may connect at once.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

HttpServer::~HttpServer() {
  // The accept loop always has work pending, so run() would not return, nor the join end, without
  // this stop. The join must come before State is destroyed, since the thread uses its members
  // through a raw pointer.
  state_->io.stop();
  state_->thread.join();
}

void HttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::meet_faults(std::shared_ptr<FaultPlan> plan) {
  std::lock_guard lock(state_->mutex);
  state_->faults = std::move(plan);
}

void HttpServer::route_unmatched(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->unmatched = std::move(handler);
}

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", state_->tls ? "https" : "http", port_, path);
}

std::vector<ServedRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace kendrivel::testing
