/*
 * Starts a real bridge on a loopback port and talks to it as a client would, over plain HTTP, an
 * event stream, a WebSocket and raw bytes. Commands pass through a router to an echoing invoker,
 * and events return through a hub to which the bridge's own sink is attached. The tests pin down
 * who is let in (by token, Host and Origin), which status each kind of bad request gets, and what
 * the page, local files and path lookups answer. SetUp has to finish before any request, because
 * port and token come from the running bridge.
 */
#include "runtime/e2e_bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/app_context.h"
#include "runtime/event_hub.h"
#include "support/echo_invoker.h"
#include "support/temp_dir.h"

namespace kendrivel::runtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// The parts of a response the tests look at, copied out so that they outlive the connection.
struct Reply {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::string allow_origin;
  // With exceptions switched off, a body that is not JSON gives a discarded value instead of a
  // parse exception.
  Json json() const { return Json::parse(body, nullptr, false); }
};

// Members are destroyed in reverse order of declaration. The bridge is declared last and so goes
// first, while the router, assets, file scope and event hub it was given still exist; the
// temporary folder goes last. Keep that order when adding members.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = generate_context();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the bridge
    // without checking it for null.
    ASSERT_TRUE(built);
    context = std::make_unique<AppContext>(std::move(*built));
    router = std::make_unique<CommandRouter>(invoker);
    add_core_plugins(*router);
    auto db = persistence::Database::open(dir / "kendrivel.db");
    ASSERT_TRUE(db);
    // Only the `shared` subfolder is opened up, which leaves room beside it for files that must
    // stay out of reach.
    local_files = std::make_unique<AssetScope>(*db, std::vector{dir / "shared"});
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // is read back through bridge->port().
    auto started =
        E2EBridge::start({"127.0.0.1", 0}, *router, context->assets, local_files.get(), &events);
    ASSERT_TRUE(started) << started.error().message();
    bridge = std::move(*started);
    // Possible only after the start, as the sink belongs to the bridge. Without it, events raised
    // by commands would not reach the open streams.
    events.attach(bridge->event_sink());
  }

  // Sends one request over a connection of its own and blocks until the whole response is read, so
  // it does not suit the endless /events stream.
  Reply request(http::verb verb, const std::string& target, const std::string& body = "",
                std::map<std::string, std::string> headers = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge->port()));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(bridge->port()));
    // set replaces a field of the same name, so a test can override Host by passing its own. For
    // the same reason this helper cannot send a field twice; that takes raw bytes.
    for (auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return {res.result_int(), res.body(), std::string(res[http::field::content_type]),
            std::string(res[http::field::access_control_allow_origin])};
  }

  // The command goes into the path as it is, so callers must percent-encode characters such as ":"
  // and "|" themselves.
  Reply invoke(const std::string& command, const std::string& body,
               std::map<std::string, std::string> headers = {}) {
    // The real token is added only when the caller names none. An empty token passed on purpose
    // therefore stays empty and is tested as such.
    if (!headers.contains("X-Kendrivel-Token")) headers["X-Kendrivel-Token"] = bridge->token();
    return request(http::verb::post, "/invoke/" + command, body, headers);
  }

  testing::TempDir dir;
  std::unique_ptr<AssetScope> local_files;
  EventHub events;
  // Takes a reference to the hub, so events must be declared above it.
  testing::EchoInvoker invoker{events};
  std::unique_ptr<AppContext> context;
  std::unique_ptr<CommandRouter> router;
  std::unique_ptr<E2EBridge> bridge;
};

// The line is compared exactly, since a program that starts the bridge can get the address and
// token from it.
TEST_F(BridgeTest, AnnouncesItsAddressAndToken) {
  EXPECT_EQ(bridge->announcement(),
            "E2E bridge http://127.0.0.1:" + std::to_string(bridge->port()) +
                "/ token=" + bridge->token());
  EXPECT_EQ(bridge->token().size(), 64u);
}

// A command that fails is still a completed HTTP exchange: status 200 with `ok` false and the
// error text. Status 400 is kept for bodies that are not a JSON object.
TEST_F(BridgeTest, CommandsAnswerWithTheirReplyOrError) {
  auto echoed = invoke("echo", R"({"sourceId":7,"name":"a"})");
  EXPECT_EQ(echoed.status, 200u);
  EXPECT_EQ(echoed.json(), Json::parse(R"({"ok":true,"result":{"sourceId":7,"name":"a"}})"));

  auto failed = invoke("fail", R"({"message":"Failed to do it: disk full"})");
  EXPECT_EQ(failed.status, 200u);
  EXPECT_EQ(failed.json(), Json::parse(R"({"ok":false,"error":"Failed to do it: disk full"})"));

  // An empty body counts as an empty argument object and not as broken JSON.
  EXPECT_EQ(invoke("echo", "").json()["result"], Json::object());
  EXPECT_EQ(invoke("nope", "{}").json()["error"], "Command nope not found");
  // Decodes to `plugin:app|version`, so the path is percent-decoded before the command is looked
  // up.
  EXPECT_EQ(invoke("plugin%3Aapp%7Cversion", "{}").json()["result"], "1.8.2");
  // A plugin command that is not permitted gets its own text, distinct from the "not found" of an
  // unknown name.
  EXPECT_EQ(invoke("plugin%3Awindow%7Cset_focus", "{}").json()["error"],
            "Command plugin:window|set_focus not allowed by ACL");
  // Valid JSON, yet an array cannot carry named arguments; the next line is not JSON at all.
  EXPECT_EQ(invoke("echo", "[1,2]").status, 400u);
  EXPECT_EQ(invoke("echo", "{broken").status, 400u);
}

// Token, Host and Origin are judged separately. The Origin and Host rows carry the right token, so
// one good credential does not make up for a wrong header.
TEST_F(BridgeTest, RefusesForeignCallers) {
  const std::string own_origin = bridge->origin();
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
  };
  const Case cases[] = {
      {"no token", {{"X-Kendrivel-Token", ""}}},
      {"wrong token", {{"X-Kendrivel-Token", std::string(64, '0')}}},
      {"other origin", {{"Origin", "http://127.0.0.1:1"}}},
      {"other site", {{"Origin", "https://example.org"}}},
      {"other host", {{"Host", "evil.example:80"}}},
      {"loopback by name", {{"Host", "localhost:" + std::to_string(bridge->port())}}},
  };
  for (const auto& c : cases) {
    auto reply = invoke("emit", R"({"name":"x"})", c.headers);
    EXPECT_EQ(reply.status, 403u) << c.what;
    EXPECT_EQ(reply.json()["ok"], false) << c.what;
  }
  // The page of the bridge itself may call.
  EXPECT_EQ(invoke("echo", "{}", {{"Origin", own_origin}}).status, 200u);
  // Even the page is refused to a foreign Host.
  EXPECT_EQ(request(http::verb::get, "/", "", {{"Host", "attacker.example"}}).status, 403u);
  // The event stream takes its token from the query, not from a header.
  EXPECT_EQ(request(http::verb::get, "/events?token=wrong").status, 403u);
  // This request has no token and still gets 405 instead of 403, so the method is judged before
  // the token.
  EXPECT_EQ(request(http::verb::get, "/invoke/echo").status, 405u);
}

// The page itself is served without a token. A path that matches no file gets the start page too,
// so that reloading a route of the interface works.
TEST_F(BridgeTest, ServesThePageWithItsTypeAndOrigin) {
  auto start = request(http::verb::get, "/");
  EXPECT_EQ(start.status, 200u);
  EXPECT_EQ(start.content_type, "text/html");
  EXPECT_EQ(start.allow_origin, bridge->origin());
  EXPECT_NE(start.body.find("kendrivel-theme-id"), std::string::npos);
  auto route = request(http::verb::get, "/some/route/of/the/interface");
  // Comparing with the start page's body shows that the unknown route got the page and not some
  // other successful answer.
  EXPECT_EQ(route.body, start.body);
  EXPECT_EQ(request(http::verb::get, "/favicon.png").content_type, "image/png");
}

TEST_F(BridgeTest, ServesLocalFilesOfTheAssetScopeOnly) {
  testing::write_file(dir / "shared" / "a b#1.pdf", "%PDF-1.4 body");
  testing::write_file(dir / "private.txt", "secret");
  // The file's absolute path follows `/asset` directly. The blank and the "#" in `a b#1.pdf` are
  // sent as %20 and %23; a bare "#" would begin a fragment, which is not part of a request target.
  const std::string file = "/asset" + (dir / "shared").string() + "/a%20b%231.pdf";
  const std::string token = "?token=" + bridge->token();

  auto served = request(http::verb::get, file + token);
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, "%PDF-1.4 body");
  EXPECT_EQ(served.content_type, "application/pdf");
  EXPECT_EQ(served.allow_origin, bridge->origin());

  // The file lies within the scope, so these two refusals come from the token alone.
  EXPECT_EQ(request(http::verb::get, file).status, 403u);
  EXPECT_EQ(request(http::verb::get, file + "?token=wrong").status, 403u);
  // The token is right and the file exists, so the 404 comes from the scope, as its message
  // confirms.
  auto outside = request(http::verb::get, "/asset" + (dir / "private.txt").string() + token);
  EXPECT_EQ(outside.status, 404u);
  EXPECT_EQ(outside.json()["error"],
            "asset protocol not configured to allow the path: " + (dir / "private.txt").string());
  // The path begins with the permitted folder but climbs out of it. A check that merely compared
  // the beginning of the text would let it through.
  EXPECT_EQ(request(http::verb::get, "/asset" + (dir / "shared").string() + "/../private.txt" + token)
                .status,
            404u);
}

// Requests the parser cannot take whole, and a Host given twice, sent as raw bytes: each gets
// its status and the connection closes after it.
TEST_F(BridgeTest, MalformedAndOversizedRequestsGetTheirStatus) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
  const std::string token = "X-Kendrivel-Token: " + bridge->token() + "\r\n";
  const std::string origin = "Origin: " + bridge->origin() + "\r\n";
  std::string many_fields;
  // Every line is at most 20 bytes long, but together they make 19,890 bytes, so this row exceeds
  // the limit on the header as a whole and not on a single field.
  for (int i = 0; i < 1000; ++i) many_fields += "X-Field-" + std::to_string(i) + ": value\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    unsigned status;
  };
  // An overlong request line gets 414 even if its end never arrives, so the bridge does not wait
  // for the line break. The oversized body is refused by its declared 17,000,000 bytes: only
  // 1,048,576 are sent, and waiting for the rest would hang. A repeated Host or Origin gets 400
  // even when both values are the same, which leaves no question of which one counts.
  const Case cases[] = {
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"request line without end", "GET /" + std::string(20000, 'a'), 414},
      {"long header field", "GET / HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n" +
                                host + "\r\n",
       431},
      {"many header fields", "GET / HTTP/1.1\r\n" + host + many_fields + "\r\n", 431},
      {"declared body too large",
       "POST /invoke/echo HTTP/1.1\r\n" + host + token + "Content-Length: 17000000\r\n\r\n" +
           std::string(1 << 20, '{'),
       413},
      {"two Host headers", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"two Host headers, one foreign", "POST /invoke/echo HTTP/1.1\r\n" + host +
                                            "Host: evil.example\r\n" + token +
                                            "Content-Length: 2\r\n\r\n{}",
       400},
      {"a second Origin after the bridge's own", "POST /invoke/echo HTTP/1.1\r\n" + host +
                                                      origin + "Origin: https://evil.example\r\n" +
                                                      token + "Content-Length: 2\r\n\r\n{}",
       400},
      {"the bridge's own Origin twice",
       "POST /invoke/echo HTTP/1.1\r\n" + host + origin + origin + token +
           "Content-Length: 2\r\n\r\n{}",
       400},
  };
  for (const Case& c : cases) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge->port()));
    asio::write(socket, asio::buffer(c.bytes));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(socket, buffer, res, ec);
    // Stops at the first row without a readable response, as the checks below would have nothing
    // to look at.
    ASSERT_FALSE(ec) << c.what << ": " << ec.message();
    EXPECT_EQ(res.result_int(), c.status) << c.what;
    EXPECT_NE(res.body().find(R"("ok":false)"), std::string::npos) << c.what;
    EXPECT_FALSE(res.keep_alive()) << c.what;
    std::array<char, 16> more;
    socket.read_some(asio::buffer(more), ec);
    // End of file means an orderly close. Closing a socket that still holds unread input can send
    // a reset instead, which would show as another error here and might cost the client its reply.
    EXPECT_EQ(ec, asio::error::eof) << c.what;
  }
  // The limits leave room for what the page sends.
  EXPECT_EQ(invoke("echo", R"({"text":")" + std::string(1 << 20, 'x') + R"("})").status, 200u);
  // Arguments nested far deeper than any command takes are refused unbuilt, and the bridge
  // goes on serving.
  const std::string deep = R"({"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // The brackets are balanced, so the text is valid JSON, and at about 200 kB it is much smaller
  // than the body accepted just above. Depth is what remains as the reason for the 400.
  EXPECT_EQ(invoke("echo", deep).status, 400u);
  EXPECT_EQ(invoke("echo", "{}").status, 200u);
}

// The stream's body has no end, so the test reads the header alone and then takes the raw bytes
// from the socket.
TEST_F(BridgeTest, EventsStreamToEveryOpenStream) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge->port()));
  http::request<http::empty_body> req{http::verb::get, "/events?token=" + bridge->token(), 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(bridge->port()));
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> head;
  http::read_header(stream, buffer, head);
  EXPECT_EQ(head.get()[http::field::content_type], "text/event-stream");

  // Everything received so far; a read may bring several events at once. A receive timeout
  // turns a missing event into a failure instead of a hang.
  std::string seen = beast::buffers_to_string(buffer.data());
  timeval limit{5, 0};
  setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Searches all the text gathered so far, so an event split over two reads is still found, and
  // one that came along with earlier data is found without reading again. Any read error ends the
  // search with false.
  auto read_until = [&](const std::string& needle) {
    while (seen.find(needle) == std::string::npos) {
      char chunk[1024];
      boost::system::error_code ec;
      size_t n = stream.socket().read_some(asio::buffer(chunk), ec);
      if (ec) return false;
      seen.append(chunk, n);
    }
    return true;
  };
  // Waits for the greeting before raising an event, so the event cannot be sent before the stream
  // is open. A line that starts with a colon is a comment in this format, which clients skip.
  ASSERT_TRUE(read_until(": connected"));
  EXPECT_EQ(
      invoke("emit", R"({"name":"source-counts-changed","payload":{"sourceId":3,"fileCount":9}})")
          .status,
      200u);
  // The blank line at the end is part of the check, since a client delivers an event only once it
  // arrives. Keys must keep the order in which they were sent.
  EXPECT_TRUE(read_until(
      "\ndata: "
      "{\"event\":\"source-counts-changed\",\"payload\":{\"sourceId\":3,\"fileCount\":9}}\n\n"));
}

// What reached the application's events.
class RecordedEvents final : public EventSink {
 public:
  // Called on whichever thread raises the event, while the test reads from its own, hence the
  // lock.
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex);
    seen.emplace_back(std::string(name), payload);
  }
  // Guards seen; a reader outside the class has to take it as well.
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> seen;
};

// Exercises the /emit address, which checks names and payloads against the event table, unlike the
// `emit` command of the test invoker reached through /invoke.
TEST_F(BridgeTest, EmitSendsAnEventOfTheTableThroughTheApplicationsEvents) {
  auto recorded = std::make_shared<RecordedEvents>();
  // Joins the bridge's own sink at the hub, so what it records has gone through the application's
  // events and not just straight back to a client.
  events.attach(recorded);
  const std::map<std::string, std::string> token{{"X-Kendrivel-Token", bridge->token()}};
  auto emit = [&](const std::string& body, std::map<std::string, std::string> headers) {
    return request(http::verb::post, "/emit", body, headers);
  };
  // A missing payload and a null one are both fine for these events, whereas an object sent with
  // `open-help` is refused with 400 below.
  EXPECT_EQ(emit(R"({"event":"open-help"})", token).status, 200u);
  EXPECT_EQ(emit(R"({"event":"open-about","payload":null})", token).status, 200u);
  EXPECT_EQ(emit(R"({"event":"open-help"})", {{"X-Kendrivel-Token", "wrong"}}).status, 403u);
  EXPECT_EQ(emit(R"({"event":"no-such-event"})", token).json()["error"], "Unknown event no-such-event");
  EXPECT_EQ(emit(R"({"event":"open-help","payload":{"x":1}})", token).status, 400u);
  EXPECT_EQ(emit(R"(["open-help"])", token).status, 400u);
  EXPECT_EQ(request(http::verb::get, "/emit").status, 405u);
  std::lock_guard lock(recorded->mutex);
  // Six posts were made and two were accepted, so the refused ones left no trace. The fatal check
  // also protects the indexing that follows.
  ASSERT_EQ(recorded->seen.size(), 2u);
  EXPECT_EQ(recorded->seen[0].first, "open-help");
  EXPECT_EQ(recorded->seen[1], (std::pair<std::string, Json>{"open-about", nullptr}));
}

// The bridge runs inside this process, so the changed environment applies to its lookups too.
TEST_F(BridgeTest, PathServiceResolvesTheUsersFoldersAndTheResourceFolder) {
  testing::ScopedEnv home("HOME", dir.path().string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "Downloads");
  // Covers two spellings the lookup must handle: a path starting with `$HOME`, which has to be
  // expanded, and an absolute one, which is taken as it stands.
  testing::write_file(dir / "config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                      "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n"
                      "XDG_MUSIC_DIR=\"$HOME/\"\n");
  auto resolve = [&](const std::string& args) {
    return invoke("plugin%3Apath%7Cresolve_directory", args).json();
  };
  // The configured folder is returned although it was never created, so an entry in the file is
  // trusted without a look at the disk.
  EXPECT_EQ(resolve(R"({"directory":18})")["result"], (dir / "Schreibtisch").string());
  EXPECT_EQ(resolve(R"({"directory":6})")["result"], "/srv/papers");
  // No entry: the usual folder under the home folder, when there is one.
  EXPECT_EQ(resolve(R"({"directory":7})")["result"], (dir / "Downloads").string());
  // The fallback, by contrast, depends on the folder being there. The lookup happens anew on each
  // call, so removing it shows at once.
  std::filesystem::remove(dir / "Downloads");
  EXPECT_EQ(resolve(R"({"directory":7})")["ok"], false);
  // Directory 11 resolves to the folder of the running executable, with the given path appended.
  EXPECT_EQ(resolve(R"({"directory":11,"path":"icons/drag/file.png"})")["result"],
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "icons/drag/file.png")
                .string());
  // A relative path must not lead out of the resource folder.
  EXPECT_EQ(resolve(R"({"directory":11,"path":"../etc"})")["ok"], false);
  EXPECT_EQ(resolve(R"({"directory":99})")["error"], "Unsupported base directory 99");
  // A number given as a string is refused, not converted.
  EXPECT_EQ(resolve(R"({"directory":"6"})")["ok"], false);
}

// One WebSocket carries requests, their replies and unasked-for events, so messages have to be
// told apart by their content.
TEST_F(BridgeTest, ChannelCarriesCommandsRepliesAndEvents) {
  asio::io_context ioc;
  const std::string host = "127.0.0.1:" + std::to_string(bridge->port());
  auto open = [&](const std::string& target, const std::string& origin) {
    auto socket = std::make_unique<websocket::stream<tcp::socket>>(ioc);
    socket->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge->port()));
    timeval limit{5, 0};
    setsockopt(socket->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The decorator runs on the upgrade request before it is sent, which is how the Origin field
    // gets in. A refused upgrade makes handshake throw.
    socket->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    socket->handshake(host, target);
    return socket;
  };
  const std::string own_origin = "http://" + host;
  // Each pair has one thing wrong, the token or the origin, so neither check can stand in for the
  // other.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"/channel?token=wrong", own_origin},
      {"/channel?token=" + bridge->token(), "http://evil.example"}};
  for (const auto& [target, origin] : refused) {
    EXPECT_THROW(open(target, origin), boost::system::system_error) << target << " " << origin;
  }

  auto socket = open("/channel?token=" + bridge->token(), own_origin);
  // Keyed by request id, because replies need not come back in the order the requests were sent.
  std::map<int, Json> replies;
  std::vector<Json> events_seen;
  // Reads one message and files it: those with an `event` key are events, anything else is a reply
  // and must carry an id.
  auto receive = [&] {
    beast::flat_buffer buffer;
    socket->read(buffer);
    Json message = Json::parse(beast::buffers_to_string(buffer.data()));
    if (message.contains("event")) events_seen.push_back(message);
    else replies[message["id"].get<int>()] = message;
  };
  socket->write(asio::buffer(Json{{"id", 1}, {"command", "echo"}, {"args", {{"sourceId", 7}}}}.dump()));
  socket->write(asio::buffer(Json{{"id", 2}, {"command", "fail"}, {"args", {{"message", "Failed to x: y"}}}}.dump()));
  socket->write(asio::buffer(Json{{"id", 3}, {"command", "emit"}, {"args", {{"name", "n"}, {"payload", 5}}}}.dump()));
  // The arguments are an array, so the call fails, but the reply still has to carry id 4 or the
  // loop below would not end.
  socket->write(asio::buffer(std::string(R"({"id": 4, "command": "echo", "args": [1]})")));
  // Without `args` the request is still well formed and gets as far as the lookup of its name.
  socket->write(asio::buffer(Json{{"id", 5}, {"command", "nope"}}.dump()));
  while (replies.size() < 5 || events_seen.empty()) receive();
  EXPECT_EQ(replies[1]["ok"], true);
  EXPECT_EQ(replies[1]["result"], (Json{{"sourceId", 7}}));
  EXPECT_EQ(replies[2]["ok"], false);
  EXPECT_EQ(replies[2]["error"], "Failed to x: y");
  EXPECT_EQ(replies[3]["ok"], true);
  EXPECT_EQ(replies[4]["ok"], false);
  EXPECT_EQ(replies[5]["error"], "Command nope not found");
  // The event carries a name and a payload but no id, which keeps it from being taken for the
  // reply to request 3.
  EXPECT_EQ(events_seen.front(), (Json{{"event", "n"}, {"payload", 5}}));
}

}  // namespace
}  // namespace kendrivel::runtime
