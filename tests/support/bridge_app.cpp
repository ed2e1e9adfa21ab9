/*
 * Runs the real executable as a child process and calls it over loopback HTTP. The constructor
 * blocks until the child prints its bridge address, then takes the port and the token from that
 * line, and every later call depends on both. Each invoke opens a connection of its own, posts
 * JSON with the token in a header and parses the JSON reply; result_of adds the check that the
 * call succeeded.
 */
#include "support/bridge_app.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <limits>
#include <stdexcept>

namespace kendrivel::testing {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A start takes a second or two, but the suite's heaviest tests start several executables at
// once, again and again, on a machine that runs thirty tests beside them.
constexpr auto kStartWait = std::chrono::seconds(60);

ChildProcess::Env test_mode_env(const std::filesystem::path& home, ChildProcess::Env extra) {
  ChildProcess::Env env{{"HOME", home.string()},
                        {"XDG_DATA_HOME", (home / "data").string()},
                        {"XDG_STATE_HOME", (home / "state").string()},
                        {"XDG_CACHE_HOME", (home / "cache").string()},
                        {"XDG_RUNTIME_DIR", std::nullopt},
                        {"KENDRIVEL_DATA_DIR", std::nullopt},
                        {"KENDRIVEL_E2E", "1"},
                        {"KENDRIVEL_E2E_BRIDGE", "127.0.0.1:0"},
                        {"KENDRIVEL_E2E_HEADLESS", "1"}};
  // Assigned last, so a caller's entry replaces the default of the same name, HOME included.
  for (auto& [key, value] : extra) env[key] = std::move(value);
  return env;
}

}  // namespace

BridgeApp::BridgeApp(const std::string& executable, const std::filesystem::path& home,
                     ChildProcess::Env extra)
    : process_({executable}, test_mode_env(home, std::move(extra))) {
  auto line =
      process_.wait_for_stdout_line("E2E bridge http://127.0.0.1:", kStartWait);
  if (!line) throw std::runtime_error("no bridge address: " + process_.stderr_text());
  // "E2E bridge http://127.0.0.1:<port>/ token=<token>"
  const size_t token_at = line->find("/ token=");
  port_ = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':', token_at) + 1)));
  token_ = line->substr(token_at + 8);
  // White space left at the end of the line would otherwise become part of the token header.
  while (!token_.empty() && std::isspace(static_cast<unsigned char>(token_.back()))) {
    token_.pop_back();
  }
}

Json BridgeApp::invoke(const std::string& command, const Json& arguments) {
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  http::request<http::string_body> req{http::verb::post, "/invoke/" + command, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  req.set("X-Kendrivel-Token", token_);
  req.set(http::field::content_type, "application/json");
  req.body() = arguments.dump();
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast's default body limit would make the read fail on a very large reply.
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  http::read(stream, buffer, parser);
  const auto& res = parser.get();
  EXPECT_EQ(res.result_int(), 200u) << res.body();
  return Json::parse(res.body(), nullptr, false);
}

Json BridgeApp::result_of(const std::string& command, const Json& arguments) {
  Json reply = invoke(command, arguments);
  // EXPECT marks the test failed but does not leave, so an {"ok":false} reply still returns, with
  // a null result.
  EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump().substr(0, 500);
  return reply["result"];
}

}  // namespace kendrivel::testing
