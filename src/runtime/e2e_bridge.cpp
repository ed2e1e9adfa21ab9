#include "runtime/e2e_bridge.h"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <deque>
#include <list>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "net/url.h"
#include "runtime/bridge_messages.h"
#include "runtime/event_table.h"
#include "util/expected_macros.h"
#include "util/json_text.h"
#include "util/json_write.h"

namespace kendrivel::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
// The request line and the header fields together.
constexpr uint32_t kMaxHeaderBytes = 8 * 1024;
// How long the rest of a refused request is read and dropped before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr auto kReadTimeout = std::chrono::seconds(60);
constexpr std::string_view kFileDialogCommand = "plugin:dialog|open";

Result<std::string> random_token() {
  unsigned char bytes[32];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return fail("Failed to make the bridge token: no random bytes");
  }
  std::string token;
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

std::string query_value(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) {
      return net::percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

struct Oversized {
  http::status status;
  const char* message;
};

// The answer to a request the parser gave up on for its size; nullopt for one that is no HTTP
// request at all or a client that went away.
std::optional<Oversized> oversized_request(const beast::error_code& ec,
                                           const http::request_parser<http::string_body>& parser) {
  if (ec == http::error::body_limit) {
    return Oversized{http::status::payload_too_large, "The request body is too large"};
  }
  if (ec != http::error::header_limit) return std::nullopt;
  // The parser names the target once it has read the whole request line.
  if (parser.get().target().empty()) {
    return Oversized{http::status::uri_too_long, "The request line is too long"};
  }
  return Oversized{http::status::request_header_fields_too_large,
                   "The request header fields are too large"};
}

// The messages waiting for one client (an event stream or a channel), written in order.
struct Outbox {
  explicit Outbox(asio::any_io_executor executor) : wake(executor) {}
  void post(std::string message) {
    queue.push_back(std::move(message));
    wake.cancel();
  }
  asio::steady_timer wake;
  std::deque<std::string> queue;
};

// The JSON text the bridge sends, with the text a reply wrote ahead in place; text that is not
// UTF-8 is replaced rather than thrown.
std::string wire_text(const Json& message) { return json_text(message); }

std::string event_envelope(std::string_view name, const Json& payload) {
  return wire_text(Json{{"event", name}, {"payload", payload}});
}

}  // namespace

struct E2EBridge::State : std::enable_shared_from_this<E2EBridge::State> {
  State(CommandRouter& r, const AssetTable& a, const AssetScope* f, EventSink* e)
      : router(r), assets(a), local_files(f), app_events(e), acceptor(ioc) {}

  CommandRouter& router;
  const AssetTable& assets;
  const AssetScope* local_files;
  EventSink* app_events;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::thread thread;
  std::string token;
  std::string authority;  // what the Host header must say
  std::string origin;
  uint16_t port = 0;
  // Every open event stream and channel, each given every event (one JSON envelope a message).
  // Touched on the bridge thread only.
  std::list<std::shared_ptr<Outbox>> clients;
  // Folders a test chose in advance: the page's next folder dialogs answer them in order, in
  // place of the system's dialog. Touched on the bridge thread only.
  std::deque<std::string> chosen_folders;

  using Response = http::response<http::string_body>;

  Response reply(unsigned status, const Json& body, bool keep_alive) const {
    Response res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::access_control_allow_origin, origin);
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keep_alive);
    res.body() = wire_text(body);
    res.prepare_payload();
    return res;
  }

  Response refuse(unsigned status, const std::string& message, bool keep_alive) const {
    spdlog::warn("e2e bridge: refused request: {}", message);
    return reply(status, Json{{"ok", false}, {"error", message}}, keep_alive);
  }

  // Host and Origin must be the bridge's own, so a page of another site cannot reach it, not
  // even through a name that resolves to the loopback address.
  std::optional<std::string> foreign_request(const http::request<http::string_body>& req) const {
    if (req[http::field::host] != authority) return "Host not allowed";
    if (auto it = req.find(http::field::origin); it != req.end() && it->value() != origin) {
      return "Origin not allowed";
    }
    return std::nullopt;
  }

  template <typename Token>
  auto async_route(std::string name, Json arguments, Token&& token) {
    return asio::async_initiate<Token, void(commands::CommandReply)>(
        [this](auto handler, std::string name, Json arguments) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto self = shared_from_this();
          router.route(name, std::move(arguments), CallContext{true, "main"},
                       [shared, self](commands::CommandReply reply) {
                         auto executor =
                             asio::get_associated_executor(*shared, self->ioc.get_executor());
                         asio::post(executor, [shared, reply = std::move(reply)]() mutable {
                           (*shared)(std::move(reply));
                         });
                       });
        },
        token, std::move(name), std::move(arguments));
  }

  awaitable<Response> invoke(const http::request<http::string_body>& req, std::string_view path) {
    const bool keep = req.keep_alive();
    auto token_header = req.find("X-Kendrivel-Token");
    if (token_header == req.end() || !same_secret(token_header->value(), token)) {
      co_return refuse(403, "Missing or wrong token", keep);
    }
    std::string command = net::percent_decode(path.substr(std::string_view("/invoke/").size()));
    std::optional<Json> arguments = read_invoke_arguments(req.body());
    if (!arguments) {
      co_return reply(400, Json{{"ok", false}, {"error", "The arguments must be a JSON object"}},
                      keep);
    }
    co_return reply(200, co_await run_command(std::move(command), std::move(*arguments)), keep);
  }

  // {"ok": true, "result": ...} or {"ok": false, "error": ...}
  awaitable<Json> run_command(std::string command, Json arguments) {
    if (command == kFileDialogCommand && !chosen_folders.empty()) {
      std::string chosen = std::move(chosen_folders.front());
      chosen_folders.pop_front();
      co_return Json{{"ok", true}, {"result", std::move(chosen)}};
    }
    commands::CommandReply result =
        co_await async_route(std::move(command), std::move(arguments), use_awaitable);
    if (!result) co_return Json{{"ok", false}, {"error", result.error().message()}};
    // Moved in, not listed in braces: an initializer list would copy a whole folder's text.
    Json answer = Json::object();
    answer["ok"] = true;
    answer["result"] = std::move(*result);
    co_return answer;
  }

  // POST /choose-folder {"path": ...}: the answer of the page's next folder dialog.
  Response choose_folder(const http::request<http::string_body>& req) {
    const bool keep = req.keep_alive();
    auto token_header = req.find("X-Kendrivel-Token");
    if (token_header == req.end() || !same_secret(token_header->value(), token)) {
      return refuse(403, "Missing or wrong token", keep);
    }
    const Json body = parse_json(req.body()).value_or(Json());
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      return reply(400, Json{{"ok", false}, {"error", "The body must be {\"path\": <text>}"}},
                   keep);
    }
    chosen_folders.push_back(body["path"].get<std::string>());
    return reply(200, Json{{"ok", true}, {"result", nullptr}}, keep);
  }

  // POST /emit {"event", "payload"} (token in the header): the event sent to every page, as the
  // desktop shell sends its menu's events. Only events of the table, with their payload's shape.
  Response emit_event(const http::request<http::string_body>& req) const {
    const bool keep = req.keep_alive();
    auto token_header = req.find("X-Kendrivel-Token");
    if (token_header == req.end() || !same_secret(token_header->value(), token)) {
      return refuse(403, "Missing or wrong token", keep);
    }
    const Json body = parse_json(req.body()).value_or(Json());
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
      return reply(400, Json{{"ok", false}, {"error", "The body must be {\"event\": <name>}"}}, keep);
    }
    const std::string name = body["event"].get<std::string>();
    const Json payload = body.value("payload", Json(nullptr));
    const EventSpec* spec = find_event(name);
    if (spec == nullptr) return reply(400, Json{{"ok", false}, {"error", "Unknown event " + name}}, keep);
    if (auto shaped = check_event_payload(*spec, payload); !shaped) {
      return reply(400, Json{{"ok", false}, {"error", shaped.error().message()}}, keep);
    }
    if (app_events != nullptr) app_events->emit(name, payload);
    return reply(200, Json{{"ok", true}, {"result", nullptr}}, keep);
  }

  Response asset(const http::request<http::string_body>& req) const {
    auto found = get_asset(assets, req.target());
    if (!found) return refuse(404, found.error().message(), req.keep_alive());
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, found->mime_type);
    res.set(http::field::access_control_allow_origin, origin);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(found->bytes);
    res.prepare_payload();
    return res;
  }

  // GET /asset/<path>?token=...: a local file inside the asset scope, streamed from the disk.
  // Answers the refusal to send instead, or nullopt once the file went out.
  awaitable<std::optional<Response>> serve_local_file(beast::tcp_stream& stream,
                                                      const http::request<http::string_body>& req,
                                                      std::string_view path) {
    const bool keep = req.keep_alive();
    if (!same_secret(query_value(req.target(), "token"), token)) {
      co_return refuse(403, "Missing or wrong token", keep);
    }
    if (local_files == nullptr) co_return refuse(404, "Local files are not served", keep);
    auto file = local_files->open(net::percent_decode(path.substr(std::string_view("/asset").size())));
    if (!file) co_return refuse(404, file.error().message(), keep);

    // Sent from the descriptor the scope checked: the name may lead elsewhere by now.
    beast::file opened;
    opened.native_handle(file->fd.release());
    http::response<http::file_body> res{http::status::ok, 11};
    beast::error_code ec;
    res.body().reset(std::move(opened), ec);
    if (ec) {
      co_return refuse(
          404, fmt::format("Failed to read {}: {}", file->path.string(), ec.message()), keep);
    }
    res.set(http::field::content_type, file->mime_type);
    res.set(http::field::access_control_allow_origin, origin);
    res.keep_alive(keep);
    res.prepare_payload();
    stream.expires_after(kReadTimeout);
    if (req.method() == http::verb::head) {
      http::response_serializer<http::file_body> serializer{res};
      co_await http::async_write_header(stream, serializer, use_awaitable);
    } else {
      co_await http::async_write(stream, res, use_awaitable);
    }
    co_return std::nullopt;
  }

  awaitable<void> stream_events(beast::tcp_stream& stream) {
    http::response<http::empty_body> head{http::status::ok, 11};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.set(http::field::access_control_allow_origin, origin);
    head.keep_alive(false);
    stream.expires_never();
    http::response_serializer<http::empty_body> serializer{head};
    co_await http::async_write_header(stream, serializer, use_awaitable);

    auto client = std::make_shared<Outbox>(ioc.get_executor());
    clients.push_back(client);
    std::string pending = ": connected\n\n";
    try {
      for (;;) {
        while (!client->queue.empty()) {
          pending += "data: " + client->queue.front() + "\n\n";
          client->queue.pop_front();
        }
        if (!pending.empty()) {
          co_await asio::async_write(stream.socket(), asio::buffer(pending), use_awaitable);
          pending.clear();
        }
        client->wake.expires_after(kKeepAliveInterval);
        boost::system::error_code ec;
        co_await client->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        // A timer that ran out (not one cancelled for a new event) means a quiet stream: the
        // keep-alive comment also finds clients that went away.
        if (!ec) pending = ": keep-alive\n\n";
      }
    } catch (const boost::system::system_error&) {
    }
    clients.remove(client);
  }

  // GET /channel?token=... upgraded to a WebSocket: commands and their replies, and the events,
  // over one connection. The client sends {"id", "command", "args"}; the bridge answers
  // {"id", "ok", "result" | "error"} as each command completes, in any order, and sends every
  // event as {"event", "payload"}.
  awaitable<void> channel(beast::tcp_stream& stream, http::request<http::string_body> req) {
    websocket::stream<beast::tcp_stream&> socket(stream);
    stream.expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.keep_alive_pings = true;  // a quiet page keeps its channel
    socket.set_option(timeouts);
    socket.read_message_max(kMaxBodyBytes);
    co_await socket.async_accept(req, use_awaitable);
    socket.text(true);
    auto client = std::make_shared<Outbox>(ioc.get_executor());
    clients.push_back(client);
    try {
      co_await (read_commands(socket, client) || write_messages(socket, client));
    } catch (const boost::system::system_error&) {
    }
    clients.remove(client);
  }

  awaitable<void> read_commands(websocket::stream<beast::tcp_stream&>& socket,
                                std::shared_ptr<Outbox> client) {
    beast::flat_buffer buffer;
    for (;;) {
      co_await socket.async_read(buffer, use_awaitable);
      auto message = read_channel_command(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (!message) {
        client->post(wire_text(message.error()));
        continue;
      }
      // Each command runs on its own, so a slow one holds up no other reply.
      asio::co_spawn(
          ioc,
          [self = shared_from_this(), client,
           message = std::move(*message)]() mutable -> awaitable<void> {
            Json answer = co_await self->run_command(std::move(message.command),
                                                     std::move(message.arguments));
            answer["id"] = message.id;
            client->post(wire_text(answer));
          },
          asio::detached);
    }
  }

  awaitable<void> write_messages(websocket::stream<beast::tcp_stream&>& socket,
                                 std::shared_ptr<Outbox> client) {
    for (;;) {
      while (!client->queue.empty()) {
        std::string message = std::move(client->queue.front());
        client->queue.pop_front();
        co_await socket.async_write(asio::buffer(message), use_awaitable);
      }
      client->wake.expires_after(kKeepAliveInterval);
      boost::system::error_code ec;
      co_await client->wake.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }

  void publish(std::string envelope) {
    asio::post(ioc, [self = shared_from_this(), envelope = std::move(envelope)] {
      for (auto& client : self->clients) client->post(envelope);
    });
  }

  // Answers a request that cannot be read whole and closes the connection. What the client
  // still sends is read and dropped for a moment first: closing with bytes unread would reset the
  // connection, and the reset can destroy the answer before the client reads it.
  awaitable<void> refuse_unreadable(beast::tcp_stream& stream, const Oversized& refusal) {
    Response res = refuse(static_cast<unsigned>(refusal.status), refusal.message, false);
    stream.expires_after(kReadTimeout);
    co_await http::async_write(stream, res, use_awaitable);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(kLingerTime);
    std::array<char, 16 * 1024> dropped;
    while (!ec) {
      co_await stream.async_read_some(asio::buffer(dropped),
                                      asio::redirect_error(use_awaitable, ec));
    }
  }

  awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxHeaderBytes);
        parser.body_limit(kMaxBodyBytes);
        stream.expires_after(kReadTimeout);
        beast::error_code read_error;
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(use_awaitable, read_error));
        if (read_error) {
          if (auto refusal = oversized_request(read_error, parser)) {
            co_await refuse_unreadable(stream, *refusal);
          }
          break;
        }
        http::request<http::string_body> req = parser.release();
        const std::string target(req.target());
        const std::string path = target.substr(0, target.find('?'));

        Response res;
        if (req.count(http::field::host) > 1) {
          // RFC 9112, section 3.2: a request with more than one Host is malformed.
          res = refuse(400, "A request must have one Host header", false);
        } else if (req.count(http::field::origin) > 1) {
          // RFC 6454, section 7.3: a request carries at most one Origin; with two, a check of
          // the first would let the second through to whoever reads it.
          res = refuse(400, "A request must have at most one Origin header", false);
        } else if (auto refusal = foreign_request(req)) {
          res = refuse(403, *refusal, false);
        } else if (path.starts_with("/invoke/")) {
          // (Kept out of a conditional expression: g++ 12 miscompiles co_await inside one.)
          if (req.method() == http::verb::post) {
            res = co_await invoke(req, path);
          } else {
            res = refuse(405, "Use POST for commands", req.keep_alive());
          }
        } else if (path == "/choose-folder") {
          res = req.method() == http::verb::post
                    ? choose_folder(req)
                    : refuse(405, "Use POST to choose a folder", req.keep_alive());
        } else if (path == "/emit") {
          res = req.method() == http::verb::post
                    ? emit_event(req)
                    : refuse(405, "Use POST to send an event", req.keep_alive());
        } else if (path == "/channel" && websocket::is_upgrade(req)) {
          if (!same_secret(query_value(target, "token"), token)) {
            res = refuse(403, "Missing or wrong token", false);
          } else {
            co_await channel(stream, std::move(req));
            co_return;
          }
        } else if (path == "/events") {
          if (req.method() != http::verb::get) {
            res = refuse(405, "Use GET for events", false);
          } else if (!same_secret(query_value(target, "token"), token)) {
            res = refuse(403, "Missing or wrong token", false);
          } else {
            co_await stream_events(stream);
            co_return;
          }
        } else if (path.starts_with("/asset/") &&
                   (req.method() == http::verb::get || req.method() == http::verb::head)) {
          std::optional<Response> refusal = co_await serve_local_file(stream, req, path);
          if (!refusal) {
            if (!req.keep_alive()) break;
            continue;
          }
          res = std::move(*refusal);
        } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
          res = asset(req);
        } else {
          res = refuse(405, "Method not allowed", req.keep_alive());
        }
        const bool keep = res.keep_alive();
        stream.expires_after(kReadTimeout);
        co_await http::async_write(stream, res, use_awaitable);
        if (!keep) break;
      }
    } catch (const boost::system::system_error&) {
      // The client went away or sent something that is no HTTP request.
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  awaitable<void> listen() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      // Replies and events are small messages written one after another; held back for the
      // acknowledgement of the one before (Nagle's rule against the peer's delayed
      // acknowledgement), each would wait some 40 ms.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }
};

namespace {

class BridgeEventSink final : public EventSink {
 public:
  explicit BridgeEventSink(std::weak_ptr<E2EBridge::State> state) : state_(std::move(state)) {}
  void emit(std::string_view name, const Json& payload) override {
    auto state = state_.lock();
    if (!state) return;
    state->publish(event_envelope(name, payload));
  }

 private:
  std::weak_ptr<E2EBridge::State> state_;
};

}  // namespace

Result<std::unique_ptr<E2EBridge>> E2EBridge::start(const BridgeAddress& address,
                                                    CommandRouter& router, const AssetTable& assets,
                                                    const AssetScope* local_files,
                                                    EventSink* app_events) {
  ASSIGN_OR_RETURN(auto token, random_token());
  auto state = std::make_shared<State>(router, assets, local_files, app_events);
  state->token = std::move(token);
  try {
    tcp::endpoint endpoint(asio::ip::make_address(address.ip), address.port);
    state->acceptor.open(endpoint.protocol());
    state->acceptor.set_option(asio::socket_base::reuse_address(true));
    state->acceptor.bind(endpoint);
    state->acceptor.listen();
    state->port = state->acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    return fail("Failed to start the E2E bridge on {}:{}: {}", address.ip, address.port,
                e.code().message());
  }
  const bool v6 = address.ip.find(':') != std::string::npos;
  state->authority = v6 ? fmt::format("[{}]:{}", address.ip, state->port)
                        : fmt::format("{}:{}", address.ip, state->port);
  state->origin = "http://" + state->authority;
  asio::co_spawn(state->ioc, state->listen(), asio::detached);
  // The bridge's io loop: one thread of its own runs the asynchronous operations of every socket,
  // as network loops do, rather than a task of the runner.
  state->thread = std::thread([raw = state.get()] { raw->ioc.run(); });
  spdlog::info("e2e bridge: listening on {}", state->origin);
  return std::unique_ptr<E2EBridge>(new E2EBridge(std::move(state)));
}

E2EBridge::~E2EBridge() {
  state_->ioc.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

uint16_t E2EBridge::port() const { return state_->port; }
const std::string& E2EBridge::token() const { return state_->token; }
const std::string& E2EBridge::origin() const { return state_->origin; }

std::string E2EBridge::announcement() const {
  return fmt::format("E2E bridge {}/ token={}", state_->origin, state_->token);
}

std::shared_ptr<EventSink> E2EBridge::event_sink() const {
  return std::make_shared<BridgeEventSink>(state_);
}

}  // namespace kendrivel::runtime
