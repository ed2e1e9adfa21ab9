// The server over raw TCP on a real catalogue: the token line, the JSON-RPC exchange that
// follows it, and starting and stopping with the endpoint file.
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <fstream>
#include <iterator>

#include "mcp/endpoint_file.h"
#include "support/catalogue.h"

namespace kendrivel::mcp {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testing::read_file;

// A blocking client with a time limit on every read.
class Client {
 public:
  // Connects at once and throws boost::system::system_error when the port refuses, which the test
  // of stop() relies on to see that the listener is gone.
  explicit Client(uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Everything until the server closes, or nullopt when it neither closes nor writes in time.
  std::optional<std::string> read_to_end(std::chrono::milliseconds limit = 5s) {
    std::string all;
    std::array<char, 4096> buffer{};
    // One deadline covers the whole call, not each read, so a server sending a byte now and then
    // cannot stretch it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool done = false, closed = false;
      // The handler writes to locals of this function, so it must have run before the function
      // returns, also when time runs out.
      socket_.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, size_t n) {
        all.append(buffer.data(), n);
        // Any error ends the reading, a reset as well as an orderly end of the stream.
        closed = ec.failed();
        done = true;
      });
      // A context that has run out of work stays stopped, and run_until would return at once
      // without this restart.
      io_.restart();
      io_.run_until(deadline);
      if (!done) {
        // Cancelling only queues the read's handler with an error. Running the loop once more lets
        // it finish while the buffer and the flags still exist; otherwise a later run would write
        // into a frame that is gone.
        socket_.cancel();
        io_.restart();
        io_.run();
        return std::nullopt;
      }
      if (closed) return all;
    }
  }
  // One line of the answer.
  JsonValue read_message() {
    // A read may bring half a line or several lines. What follows the first newline stays in
    // pending_ for the next call. The read blocks until data comes and throws if the server closes
    // first.
    while (pending_.find('\n') == std::string::npos) {
      std::array<char, 4096> buffer{};
      size_t n = socket_.read_some(asio::buffer(buffer));
      pending_.append(buffer.data(), n);
    }
    auto end = pending_.find('\n');
    auto line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return JsonValue::parse(line);
  }
  // Returns the next line received without comparing ids, so every earlier answer must have been
  // read before. Several tests use this to show that a message got no answer: a stray one would
  // turn up here in place of the expected one.
  JsonValue request(int id, const std::string& method, JsonValue params = JsonValue::object()) {
    send(JsonValue{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() +
         "\n");
    return read_message();
  }

 private:
  // Declared before the socket, which refers to it and so has to be destroyed first.
  asio::io_context io_;
  tcp::socket socket_;
  std::string pending_;
};

// Ends in a newline because each message is one line. As a ready string it can go out in the same
// write as the token.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";

// Each test gets a server of its own with a short token time-out and a small message limit, so
// that silent clients and oversized lines are dealt with quickly. Tests that need other limits
// start a second server in another folder.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir);
    // The port and the token are learned the way a client learns them, from the endpoint file,
    // which therefore has to be complete when start() returns.
    ASSERT_TRUE(server.start(context(), data_dir));
    auto info = parse_endpoint_info(read_file(endpoint_file_path(data_dir)));
    ASSERT_TRUE(info) << info.error().message();
    endpoint = *info;
  }
  // The last member is the version that the server reports in its serverInfo when a client
  // initialises.
  ConnectionContext context() const { return {catalogue.db(), {}, {}, "1.8.2"}; }
  // A client past the token and the initialisation.
  std::unique_ptr<Client> initialized_client() {
    // The answer to initialize is read here and the notification that follows gets none, so the
    // next line on this connection belongs to the caller's first request.
    auto client = std::make_unique<Client>(endpoint.port);
    client->send(endpoint.token + "\n" + kInitialize);
    auto answer = client->read_message();
    EXPECT_EQ(answer["result"]["protocolVersion"], "2025-06-18");
    client->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n");
    return client;
  }

  // The order of these members matters: data_dir is built from the catalogue, and the server,
  // declared after both, is destroyed while the catalogue it serves still exists.
  testing::TestCatalogue catalogue;
  std::filesystem::path data_dir = catalogue.dir() / "data";
  // 64 << 10 is 65,536 bytes, which the lines of 100 << 10 (102,400) characters sent further down
  // exceed.
  McpServerState server{ServerOptions{.token_timeout = 500ms, .max_message_bytes = 64 << 10}};
  EndpointInfo endpoint;
};

TEST_F(McpServerTest, TokenLineFormsThatAreAccepted) {
  // A carriage return before the newline belongs to the line end, not to the token.
  for (const char* end : {"\n", "\r\n"}) {
    Client client(endpoint.port);
    client.send(endpoint.token + end + kInitialize);  // one write: the request follows at once
    auto answer = client.read_message();
    EXPECT_EQ(answer["id"], 0);
    EXPECT_EQ(answer["result"]["serverInfo"],
              JsonValue::parse(R"({"name":"kendrivel","title":"Kendrivel","version":"1.8.2"})"));
    EXPECT_EQ(answer["result"]["capabilities"], JsonValue::parse(R"({"tools":{}})"));
  }
}

TEST_F(McpServerTest, RefusedTokenLinesGetNoByteAndOthersAreServed) {
  std::string upper = endpoint.token;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The token must match exactly: no blanks trimmed on either side, no other case. The line of 257
  // letters has no end of its own, so it runs on into the initialize request sent after it.
  for (const std::string& line : {
           " " + endpoint.token + "\n",
           endpoint.token + " \n",
           upper + "\n",
           std::string(256, 'a') + "\n",
           std::string(257, 'a'),
           std::string("\xff\xfe\n"),
           endpoint.token.substr(0, 10),
       }) {
    Client client(endpoint.port);
    client.send(line);
    if (line == endpoint.token.substr(0, 10)) {
      // Part of the token and nothing more: the time limit ends it.
      EXPECT_EQ(client.read_to_end(), "");
      continue;
    }
    client.send(kInitialize);
    // An empty string means that the server closed without writing a byte; nullopt would mean that
    // it kept the connection open past the limit.
    EXPECT_EQ(client.read_to_end(), "") << line.size();
  }
  // A refusal ends only its own connection: the same server still serves a client with the right
  // token.
  auto client = initialized_client();
  EXPECT_EQ(client->request(1, "ping")["result"], JsonValue::object());
}

TEST_F(McpServerTest, ToolsAreListedByNameWithTheirSchemas) {
  auto client = initialized_client();
  auto tools = client->request(1, "tools/list")["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    names.push_back(tool["name"]);
    // The four are name, description, inputSchema and outputSchema, so a further member would fail
    // here.
    EXPECT_EQ(tool.size(), 4u);
    EXPECT_TRUE(tool.contains("description") && tool.contains("inputSchema"));
    EXPECT_EQ(tool["outputSchema"]["type"], "object") << tool["name"];
    // Only formats JSON Schema defines: strict validators refuse the others.
    EXPECT_EQ(tool.dump().find(R"("format")"), std::string::npos) << tool["name"];
  }
  EXPECT_EQ(names, (std::vector<std::string>{"browse", "get_file", "index_overview",
                                             "list_facets", "open_file", "search"}));
  // Index 2 is index_overview in the order checked above. A tool without arguments still publishes
  // an object schema, with no properties.
  EXPECT_EQ(tools[2]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
}

TEST_F(McpServerTest, ProtocolErrorsLeaveTheConnectionServing) {
  auto client = initialized_client();
  auto error_of = [](const JsonValue& answer) {
    return std::pair{answer["error"]["code"].get<int>(), answer["error"]["message"].get<std::string>()};
  };
  // The codes are those of JSON-RPC 2.0: -32700 for text that cannot be parsed, -32600 for an
  // invalid request, -32601 for an unknown method and -32602 for wrong parameters.
  client->send("{not json\n");
  EXPECT_EQ(error_of(client->read_message()).first, -32700);
  // Batches are not taken: even one valid request inside an array is refused, and with a single
  // answer for the array.
  client->send(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"
               "\n");
  EXPECT_EQ(error_of(client->read_message()).first, -32600);
  // This is no JSON either, but its size decides: the code is -32600 and not the parse error's
  // -32700.
  client->send(std::string(100 << 10, ' ') + "x\n");  // longer than the server keeps
  EXPECT_EQ(error_of(client->read_message()).first, -32600);
  // A line too long to keep is still answered under the id it holds, wherever that stands.
  client->send(R"({"jsonrpc":"2.0","method":"ping","params":{"pad":")" + std::string(100 << 10, 'p') +
               R"("},"id":"long-1"})" + "\n");
  auto refused = client->read_message();
  EXPECT_EQ(refused["id"], "long-1");
  EXPECT_EQ(error_of(refused), std::pair(-32600, std::string("Invalid Request: message too large")));
  // No method: no request, unless it is a response of the client's, which needs no answer.
  client->send(R"({"jsonrpc":"2.0","id":1})" "\n");
  EXPECT_EQ(client->read_message(), JsonValue::parse(R"({"jsonrpc":"2.0","id":1,"error":)"
                                                     R"({"code":-32600,"message":"Invalid Request: missing method"}})"));
  client->send(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
  // If the response sent just before were answered, that answer would be read here instead of the
  // -32601.
  EXPECT_EQ(error_of(client->request(2, "resources/list")).first, -32601);
  // Tool names are matched exactly: neither another case nor a trailing blank is forgiven.
  EXPECT_EQ(error_of(client->request(3, "tools/call", {{"name", "Search"}})),
            std::pair(-32602, std::string("tool not found")));
  EXPECT_EQ(error_of(client->request(4, "tools/call", {{"name", "search "}})).second,
            "tool not found");
  EXPECT_EQ(error_of(client->request(5, "tools/call", {{"name", "search"}, {"task", JsonValue::object()}})),
            std::pair(-32602, std::string("Tool does not support task-based invocation")));
  // A value of the wrong type is a protocol error. Arguments that can be read but make no sense,
  // like the browse without a container below, come back as a result with isError set.
  auto wrong = error_of(
      client->request(6, "tools/call", {{"name", "get_file"}, {"arguments", {{"file_id", "1"}}}}));
  EXPECT_EQ(wrong.first, -32602);
  EXPECT_TRUE(wrong.second.starts_with("failed to deserialize parameters: ")) << wrong.second;

  // The unknown argument "x" is ignored. A new catalogue has labels but no tags or extensions,
  // which is why the other two lists are empty.
  auto listed = client->request(7, "tools/call", {{"name", "list_facets"}, {"arguments", {{"x", 1}}}});
  EXPECT_EQ(listed["result"]["isError"], false);
  const std::string facets = listed["result"]["content"][0]["text"];
  // Compared as text because the order of the members is part of the check, and parsing into a
  // JsonValue would sort them.
  EXPECT_TRUE(facets.starts_with(R"({"tags":[],"labels":[{"id":1,"name":"Urgent","colorKey":"red",)"))
      << facets;
  EXPECT_TRUE(facets.ends_with(R"("fileCount":0}],"extensions":[],"has_more":false,"next_offset":null})"))
      << facets;
  auto browse = client->request(8, "tools/call", {{"name", "browse"}});
  EXPECT_EQ(browse["result"]["isError"], true);
  EXPECT_EQ(browse["result"]["content"][0]["text"],
            "specify exactly one container: a folder (source_id + folder_path) or an archive "
            "(archive_id)");
}

TEST_F(McpServerTest, RequestsWithAnIdOfAnotherKindAreInvalidNotNotifications) {
  auto client = initialized_client();
  const JsonValue invalid = JsonValue::parse(
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})");
  // 1.0 and 1e3 are whole in value but written as floating point numbers, so they are refused like
  // 1.5. The last two lie one step outside the 64-bit range: 2^64 and -2^63 - 1.
  for (const char* id : {"{}", R"({"n":1})", "[]", "[1]", "1.5", "1.0", "1e3", "true", "false",
                         "null", "18446744073709551616", "-9223372036854775809"}) {
    // The id is pasted in as text, because a number passed through a JsonValue first could be
    // changed before it is sent: 2^64 fits no 64-bit integer and would become a double.
    client->send(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}\n");
    EXPECT_EQ(client->read_message(), invalid) << id;
  }
  // Strings and integers of the whole 64-bit range come back as they were sent.
  for (const char* id :
       {R"("a-1")", R"("")", "0", "-9223372036854775808", "18446744073709551615"}) {
    client->send(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}\n");
    const JsonValue answer = client->read_message();
    // The extremes accepted are -2^63 and 2^64 - 1, so the server needs both a signed and an
    // unsigned reading of integers.
    EXPECT_EQ(answer["id"], JsonValue::parse(id));
    EXPECT_EQ(answer["result"], JsonValue::object()) << id;
  }
  // A notification still gets no answer: the next line is the ping's.
  client->send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"
               "\n");
  EXPECT_EQ(client->request(9, "ping")["id"], 9);
}

TEST_F(McpServerTest, RequestsBeforeInitializeAreRefusedAndTheConnectionServes) {
  Client client(endpoint.port);
  // The token alone opens the connection; the exchange still has to begin with initialize.
  client.send(endpoint.token + "\n");
  for (const char* method : {"tools/list", "tools/call"}) {
    EXPECT_EQ(client.request(1, method, {{"name", "search"}}),
              (JsonValue{{"jsonrpc", "2.0"},
                         {"id", 1},
                         {"error",
                          {{"code", -32600},
                           {"message", std::string("Invalid Request: send initialize before ") +
                                           method}}}}));
  }
  // Ping is answered even before initialize, and the refusals above do not stop a later initialize
  // on the same connection from working.
  EXPECT_EQ(client.request(2, "ping")["result"], JsonValue::object());
  client.send(kInitialize);
  EXPECT_EQ(client.read_message()["result"]["serverInfo"]["name"], "kendrivel");
}

TEST_F(McpServerTest, StartWhileRunningKeepsItAndStopEndsEverything) {
  const std::string file_text = read_file(endpoint_file_path(data_dir));
  // A second start succeeds but changes nothing: with the same port and token in the file, clients
  // that have already read it can still connect.
  ASSERT_TRUE(server.start(context(), data_dir));
  EXPECT_EQ(read_file(endpoint_file_path(data_dir)), file_text);

  // This connection is idle when the server stops. It must be closed as well, without a last
  // message.
  auto open = initialized_client();
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(std::filesystem::exists(endpoint_file_path(data_dir)));
  EXPECT_EQ(open->read_to_end(), "");
  // The listener goes with the loop's next turn; a new connection is refused once it has.
  bool refused = false;
  // For a short while after stop() a connection may still be taken. It counts as refused when it
  // is closed within a second without a byte, or when connecting throws. Otherwise the test waits
  // 20 ms and tries again, at most 100 times.
  for (int attempt = 0; attempt < 100 && !refused; ++attempt) {
    try {
      Client late(endpoint.port);
      refused = late.read_to_end(1s) == "";
      if (!refused) std::this_thread::sleep_for(20ms);
    } catch (const boost::system::system_error&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  server.stop();  // stopped already: nothing changes

  // The same object can be started again. It makes a new token, so one read before the stop does
  // not open the new run.
  ASSERT_TRUE(server.start(context(), data_dir));
  auto next = parse_endpoint_info(read_file(endpoint_file_path(data_dir)));
  ASSERT_TRUE(next);
  EXPECT_NE(next->token, endpoint.token);
}

// Resident memory of this process, which runs the server.
size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line looks like "VmRSS:   2048 kB". stoul skips the blanks after the six characters of
    // the label and stops at the unit, and the shift turns kilobytes into bytes: 2048 << 10 is
    // 2,097,152.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) << 10;
  }
  // Where the file or the line does not exist, both measurements are 0 and so is the growth
  // computed from them.
  return 0;
}

// What a thousand connections may add to the resident memory. A sanitizer's shadow memory
// comes on top of what the plain build holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThousandConnectionsGrowth = size_t{256} << 20;
#else
// 64 MiB over a thousand connections is about 67 kB for each. The client ends live in this process
// too and count towards it.
constexpr size_t kThousandConnectionsGrowth = size_t{64} << 20;
#endif

TEST_F(McpServerTest, AThousandConnectionsAtOnceAreServedOrTimedOut) {
  // A token time-out that the answering clients stay well within even on a small, busy machine,
  // where a thousand connections keep the server from reading some tokens for half a second.
  McpServerState patient{ServerOptions{.token_timeout = 3s}};
  // A folder of its own, since two servers sharing one would write the same endpoint file.
  const auto patient_dir = catalogue.dir() / "patient";
  std::filesystem::create_directories(patient_dir);
  ASSERT_TRUE(patient.start(context(), patient_dir));
  const auto patient_endpoint = parse_endpoint_info(read_file(endpoint_file_path(patient_dir)));
  ASSERT_TRUE(patient_endpoint);
  // Measured once the server runs, so that the growth shows the connections and not the start.
  const size_t before = resident_bytes();
  asio::io_context io;
  std::vector<tcp::socket> sockets;
  // Every other client says nothing; the rest pass the token and ask as soon as they are
  // connected.
  for (int i = 0; i < 1000; ++i) {
    // Adding to the vector may move the sockets already in it, so this reference is used only
    // within its own round of the loop.
    auto& socket = sockets.emplace_back(io);
    socket.connect({asio::ip::address_v4::loopback(), patient_endpoint->port});
    // A blocking read fails after this long rather than hanging the test.
    timeval limit{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Odd clients send the token and the request in one write; even ones stay silent and are left
    // to the token time-out.
    if (i % 2 == 1) {
      asio::write(socket, asio::buffer(patient_endpoint->token + "\n" + kInitialize));
    }
  }
  int served = 0, timed_out = 0;
  // Reading begins only after the last connect, so the answers to the odd clients wait in their
  // sockets until their turn comes.
  for (size_t i = 0; i < sockets.size(); ++i) {
    boost::system::error_code ec;
    std::string answer;
    asio::read_until(sockets[i], asio::dynamic_buffer(answer), '\n', ec);
    // A served client has the protocol version in its first line; a timed-out one sees the end of
    // the stream without a byte. A read that hits the 10-second limit ends with a different error
    // and counts for neither, so the totals of 500 would not be reached.
    if (i % 2 == 1 && !ec && answer.find(R"("protocolVersion":"2025-06-18")") != std::string::npos) {
      ++served;
    } else if (i % 2 == 0 && ec == asio::error::eof && answer.empty()) {
      ++timed_out;
    }
  }
  EXPECT_EQ(served, 500);
  EXPECT_EQ(timed_out, 500);
  // The sockets are still in the vector at this point. Taking the smaller value keeps the unsigned
  // subtraction from wrapping when memory has shrunk: 90 now against 100 before gives 90 - 90,
  // which is 0.
  EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), kThousandConnectionsGrowth);
  sockets.clear();
  // This client connects to the fixture's own server, not to the patient one: it has to keep
  // serving next to the crowded one.
  auto client = initialized_client();
  EXPECT_EQ(client->request(1, "ping")["result"], JsonValue::object());
}

TEST_F(McpServerTest, MessagesOfManyMegabytesAreRefusedWithoutBeingKept) {
  // Leaves the message limit at its default, unlike the fixture, whose 64 KiB would be exceeded
  // far sooner.
  McpServerState full_size{ServerOptions{.token_timeout = 500ms}};
  const auto other_dir = catalogue.dir() / "full-size";
  std::filesystem::create_directories(other_dir);
  ASSERT_TRUE(full_size.start(context(), other_dir));
  auto info = parse_endpoint_info(read_file(endpoint_file_path(other_dir)));
  ASSERT_TRUE(info);
  Client client(info->port);
  client.send(info->token + "\n" + kInitialize);
  // Takes the answer to initialize off the connection, so that the reads in the loop see only the
  // refusals.
  client.read_message();
  const size_t before = resident_bytes();
  // Made after the measurement, so this 1 MiB piece counts towards the growth allowed below.
  const std::string chunk(1 << 20, 'a');
  for (int megabytes : {10, 64}) {
    // One request whose string parameter alone is this many megabytes, sent in pieces.
    client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")");
    // Writes block once the socket buffers are full, so this loop ends only if the server goes on
    // reading a line it has already given up on.
    for (int i = 0; i < megabytes; ++i) client.send(chunk);
    client.send("\"}}\n");
    auto answer = client.read_message();
    EXPECT_EQ(answer["error"]["code"], -32600) << megabytes;
  }
  // The limit of 24 MiB lies well below the larger message, so a server still holding those 64 MiB
  // would exceed it.
  EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), size_t{24} << 20);
  // The same connection is still in step: the rest of the long line was dropped up to its newline,
  // and the ping is read as a message of its own.
  EXPECT_EQ(client.request(2, "ping")["result"], JsonValue::object());
}

// Input no catalogue can answer is the caller's fault, told in plain words: never a crash, an
// internal error or a database message, and always under the request's id where it was read.
TEST_F(McpServerTest, HostileArgumentsGetPlainRefusalsUnderTheirId) {
  // The default message limit is needed here: with the fixture's 64 KiB the 200 KB text would be
  // refused for its size before its nesting mattered.
  McpServerState full_size{ServerOptions{.token_timeout = 500ms}};
  const auto other_dir = catalogue.dir() / "full-size";
  std::filesystem::create_directories(other_dir);
  ASSERT_TRUE(full_size.start(context(), other_dir));
  auto info = parse_endpoint_info(read_file(endpoint_file_path(other_dir)));
  ASSERT_TRUE(info);
  Client client(info->port);
  client.send(info->token + "\n" + kInitialize);
  client.read_message();

  // 100,000 levels (200 KB) overflowed the stack of a recursive copy of the value.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  client.send(R"({"jsonrpc":"2.0","id":41,"method":"tools/call","params":{"name":"search",)"
              R"("arguments":{"query":)" + deep + "}}}\n");
  auto answer = client.read_message();
  EXPECT_EQ(answer["id"], 41);
  EXPECT_EQ(answer["error"]["code"], -32700);
  // rfind with position 0 matches only at the very start, so 0 means that the message begins with
  // this text. The column that follows is left unchecked.
  EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind(
                "Parse error: nesting deeper than 512 levels at line 1 column ", 0),
            0u)
      << answer;
  // A lone surrogate cannot be read as text; the id before it or after it can.
  client.send(R"({"jsonrpc":"2.0","id":"s-1","method":"tools/call","params":{"name":"search",)"
              R"("arguments":{"query":"\ud800"}}})"
              "\n");
  answer = client.read_message();
  EXPECT_EQ(answer["id"], "s-1");
  EXPECT_EQ(answer["error"]["code"], -32700);
  // As the official client writes them: "id" last.
  for (const std::string& arguments : {std::string(R"({"query":"\ud800"})"), deep}) {
    // With the arguments first, the parser fails before it reaches the id, so the id has to be
    // found by other means than the parsed message.
    client.send(R"({"method":"tools/call","params":{"name":"search","arguments":)" + arguments +
                R"(},"jsonrpc":"2.0","id":42})" + "\n");
    answer = client.read_message();
    EXPECT_EQ(answer["id"], 42) << answer;
    EXPECT_EQ(answer["error"]["code"], -32700);
  }

  auto call = [&](int id, const JsonValue& arguments) {
    return client.request(id, "tools/call", {{"name", "search"}, {"arguments", arguments}});
  };
  // The length is passed because a string built from the bare literal would end at the NUL: two
  // letters, the NUL and three letters make 6.
  const std::string with_nul("al\0pha", 6);
  // The NUL is refused as a wrong parameter in both search modes and in the path prefix, not only
  // in the query of a file search.
  for (const JsonValue& arguments : {JsonValue{{"query", with_nul}},
                                     JsonValue{{"query", with_nul}, {"mode", "content"}},
                                     JsonValue{{"path_prefix", with_nul}}}) {
    answer = call(50, arguments);
    EXPECT_EQ(answer["error"]["code"], -32602) << arguments;
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("NUL character"),
              std::string::npos)
        << answer;
  }
  // Both exceed the 8192 bytes named in the message: 50,001 in one word, and 5 + 60,000 in a query
  // with an operator. Unlike the NUL, a query that is too long is a tool error inside a result.
  for (const std::string& query : {std::string(50'001, 'a'), "x OR " + std::string(60'000, 'b')}) {
    answer = call(51, {{"query", query}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump().substr(0, 300);
    EXPECT_EQ(answer["result"]["isError"], true);
    EXPECT_TRUE(answer["result"]["content"][0]["text"].get<std::string>().starts_with(
        "Invalid search query: longer than 8192 bytes"))
        << answer["result"]["content"][0]["text"];
  }
  // 8000 bytes stay under the limit, so a single huge word is an ordinary search.
  EXPECT_EQ(call(52, {{"query", std::string(8000, 'a')}})["result"]["isError"], false);
  EXPECT_EQ(client.request(53, "ping")["result"], JsonValue::object());
}

// A container that is not in the catalogue is named in a tool error, and "/" is the root of a
// source of any kind.
TEST_F(McpServerTest, BrowseFindsRootsAndRefusesWhatIsNotThere) {
  const auto root = catalogue.dir() / "docs";
  // The empty folder is made on disk and gets no catalogue entry, so browsing can find it only by
  // looking at the disk. The files below are the reverse: rows added to the catalogue and not
  // written here.
  std::filesystem::create_directories(root / "empty");
  const std::string local_root = root.string();
  const int64_t local = catalogue.add_local_source("Docs", local_root);
  catalogue.add_file(local, local_root + "/a.txt");
  const int64_t archive = catalogue.add_file(local, local_root + "/b.zip");
  // Belongs to the archive, so it must not show up among the files of the folder that holds b.zip.
  catalogue.add_file(local, local_root + "/b.zip/inner.txt", archive);
  const int64_t cloud = catalogue.add_remote_source("cloud", "Drive", "acct");
  catalogue.add_file(cloud, "/Work/c.txt", std::nullopt, "id-c");
  auto client = initialized_client();
  // Gives the error flag and the text. The text is JSON only on success and a plain sentence
  // otherwise, so the flag is checked before the text is parsed.
  auto browse = [&](const JsonValue& arguments) {
    auto answer = client->request(9, "tools/call", {{"name", "browse"}, {"arguments", arguments}});
    EXPECT_TRUE(answer.contains("result")) << answer;
    return std::pair{answer["result"]["isError"].get<bool>(),
                     answer["result"]["content"][0]["text"].get<std::string>()};
  };
  // Files are listed as objects with a name and subfolders as bare strings; this takes either.
  auto names = [](const std::string& text, const char* key) {
    std::vector<std::string> found;
    const JsonValue reply = JsonValue::parse(text);
    for (const auto& entry : reply[key]) {
      found.push_back(entry.is_string() ? entry.get<std::string>() : entry["name"].get<std::string>());
    }
    return found;
  };
  auto [failed, text] = browse({{"source_id", local}, {"folder_path", "/"}});
  ASSERT_FALSE(failed) << text;
  EXPECT_EQ(names(text, "files"), (std::vector<std::string>{"a.txt", "b.zip"}));
  std::tie(failed, text) = browse({{"source_id", cloud}, {"folder_path", "/"}});
  ASSERT_FALSE(failed) << text;
  // No folder "Work" was added by itself; it is known from the path of /Work/c.txt.
  EXPECT_EQ(names(text, "subfolders"), std::vector<std::string>{"Work"});
  // An empty folder, on disk inside a local source or catalogued in a remote one, is a level
  // without entries.
  std::tie(failed, text) = browse({{"source_id", local}, {"folder_path", (root / "empty").string()}});
  EXPECT_FALSE(failed) << text;
  // As the tools show it: a folder below the root of the source.
  std::tie(failed, text) = browse({{"source_id", local}, {"folder_path", "/empty"}});
  EXPECT_FALSE(failed) << text;
  // A remote source has no disk to look at, so its empty folder is known from this row alone.
  catalogue.exec(
      "INSERT INTO folders (source_id, path, name, created_at, parent_path) "
      "VALUES (?1, '/Empty', 'Empty', 0, '/')",
      cloud);
  std::tie(failed, text) = browse({{"source_id", cloud}, {"folder_path", "/Empty"}});
  EXPECT_FALSE(failed) << text;

  struct Refusal {
    JsonValue arguments;
    std::string text;
  };
  // The path is repeated as the caller gave it. "/etc" and the path that climbs out with ".." get
  // the same wording as a folder that does not exist, so the answer does not tell what lies
  // outside the source.
  for (const Refusal& refusal : std::vector<Refusal>{
           {{{"source_id", 999}, {"folder_path", "/"}}, "Source not found: id 999"},
           {{{"source_id", local}, {"folder_path", local_root + "/nothing"}},
            fmt::format("Folder not found: {}/nothing in source {}", local_root, local)},
           {{{"source_id", local}, {"folder_path", "/etc"}},
            fmt::format("Folder not found: /etc in source {}", local)},
           {{{"source_id", local}, {"folder_path", local_root + "/../.."}},
            fmt::format("Folder not found: {}/../.. in source {}", local_root, local)},
           {{{"source_id", cloud}, {"folder_path", "/Nowhere"}},
            fmt::format("Folder not found: /Nowhere in source {}", cloud)},
           {{{"archive_id", 424242}}, "Archive not found: id 424242"},
       }) {
    EXPECT_EQ(browse(refusal.arguments), std::pair(true, refusal.text)) << refusal.arguments;
  }
  // An archive is browsed by its file id alone, without a source or a folder.
  std::tie(failed, text) = browse({{"archive_id", archive}});
  EXPECT_FALSE(failed) << text;

  // "/" as a path prefix is every source's root.
  auto counted = client->request(
      10, "tools/call",
      {{"name", "search"}, {"arguments", {{"path_prefix", "/"}, {"result", "count"}}}});
  // Four files were added and three are counted, which fits a.txt, b.zip and c.txt without the
  // entry inside the archive.
  EXPECT_EQ(counted["result"]["content"][0]["text"], R"({"count":3})") << counted;
}

// A folder is named as the tools show it, from the root of its source, whatever the kind of
// source; a local source's full path still works.
TEST_F(McpServerTest, EveryKindOfSourceTakesItsFoldersFromItsRoot) {
  const auto root = catalogue.dir() / "local";
  std::filesystem::create_directories(root / "flat");
  struct Kind {
    std::string label;
    int64_t source;
    std::string prefix;  // of the rows' paths
  };
  // Rows of a local source hold the full path on disk, those of a remote one start at "/". The
  // prefix carries that difference, so one loop can serve every kind.
  std::vector<Kind> kinds{{"local", catalogue.add_local_source("Local", root.string()), root.string()},
                          {"onedrive", catalogue.add_remote_source("cloud", "Drive", "a1"), ""},
                          {"webdav", catalogue.add_remote_source("network", "Dav", "a2"), ""}};
  for (const char* provider : {"dropbox", "s3"}) {
    catalogue.exec(
        "INSERT INTO sources (type, name, path, provider, account_id, created_at) "
        "VALUES (?1, ?2, '/', ?2, 'account-' || ?2, 0)",
        std::string(provider) == "s3" ? "network" : "cloud", std::string(provider));
    // The highest id is that of the source just inserted, as nothing else adds sources in between.
    kinds.push_back({provider, *catalogue.scalar("SELECT max(id) FROM sources"), ""});
  }
  // One file for each source: hence the count of 1 per source and of 5 over all of them.
  for (const Kind& kind : kinds) catalogue.add_file(kind.source, kind.prefix + "/flat/a.txt");
  auto client = initialized_client();
  // On failure the plain text is wrapped as a JSON string, so both outcomes have one type and can
  // be compared directly.
  auto reply = [&](const std::string& tool, const JsonValue& arguments) {
    auto answer = client->request(9, "tools/call", {{"name", tool}, {"arguments", arguments}});
    const bool failed = answer["result"]["isError"].get<bool>();
    const std::string text = answer["result"]["content"][0]["text"];
    return std::pair{failed, failed ? JsonValue(text) : JsonValue::parse(text)};
  };
  for (const Kind& kind : kinds) {
    auto [failed, root_level] = reply("browse", {{"source_id", kind.source}, {"folder_path", "/"}});
    ASSERT_FALSE(failed) << kind.label;
    EXPECT_EQ(root_level["subfolders"], JsonValue::array({"flat"})) << kind.label;
    // A trailing slash names the same folder. The full path on disk is tried for the local source
    // only, where it is accepted as well.
    std::vector<std::string> folders{"/flat", "/flat/"};
    if (kind.label == "local") folders.push_back(root.string() + "/flat");
    for (const std::string& folder : folders) {
      auto [missed, level] = reply("browse", {{"source_id", kind.source}, {"folder_path", folder}});
      ASSERT_FALSE(missed) << kind.label << " " << folder << " " << level;
      ASSERT_EQ(level["files"].size(), 1u) << kind.label << " " << folder;
      // The file comes back under the path of its row, whichever form of the folder was asked for.
      EXPECT_EQ(level["files"][0]["path"], kind.prefix + "/flat/a.txt") << kind.label;
      // Limited to one source because every source here has a folder "flat"; the search must
      // resolve the prefix in the same way as browse does.
      auto [_, counted] = reply("search", {{"path_prefix", folder},
                                           {"source_ids", {kind.source}},
                                           {"result", "count"}});
      EXPECT_EQ(counted, (JsonValue{{"count", 1}})) << kind.label << " " << folder;
    }
    EXPECT_EQ(reply("browse", {{"source_id", kind.source}, {"folder_path", "/nowhere"}}),
              std::pair(true, JsonValue(fmt::format("Folder not found: /nowhere in source {}",
                                                    kind.source))))
        << kind.label;
  }
  // Without a source named, the prefix is each source's folder of that name.
  auto [_, all] = reply("search", {{"path_prefix", "/flat"}, {"result", "count"}});
  // One file from each of the five sources. The local one is included although its row starts with
  // the path on disk and not with "/flat".
  EXPECT_EQ(all, (JsonValue{{"count", 5}}));
}

TEST_F(McpServerTest, ADataFolderThatCannotBeMadeFailsTheStart) {
  McpServerState other;
  // "plain" is a regular file, so no folder can be made below it, whatever rights the user has.
  testing::write_file(catalogue.dir() / "plain", "x");
  auto started = other.start(context(), catalogue.dir() / "plain" / "nowhere");
  ASSERT_FALSE(started);
  // Only the beginning is compared, as the rest depends on the temporary path.
  EXPECT_TRUE(started.error().message().starts_with("Failed to write MCP endpoint file: "));
  // A start that fails must leave the server stopped, not listening on a port that no endpoint
  // file names.
  EXPECT_FALSE(other.running());
}

}  // namespace
}  // namespace kendrivel::mcp
